#!/usr/bin/env python3
"""Validates instances against the host's published contract (JSON Schema draft 2020-12).

    validate_contract.py CONTRACT           checks read from standard input, one JSON object a line:
                                            {"document": "OperationResult", "definition": "GestureRefusal",
                                             "instance": ...}; "definition" empty or absent checks against
                                            the document itself
    validate_contract.py CONTRACT --meta    checks every schema document against the draft's meta-schema

Prints one line per failure ("<line>: <message>") and exits with 1 when any check failed.
"""
import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        contract = json.load(f)
    documents = contract["schemas"]
    failures = 0
    if sys.argv[2:] == ["--meta"]:
        for name, document in sorted(documents.items()):
            try:
                Draft202012Validator.check_schema(document)
            except SchemaError as e:
                failures += 1
                print(f"{name}: {e.message} at {list(e.absolute_path)}")
        return 1 if failures else 0

    validators = {}
    for number, line in enumerate(sys.stdin, 1):
        if not line.strip():
            continue
        check = json.loads(line)
        key = (check["document"], check.get("definition") or "")
        if key not in validators:
            document = documents[key[0]]
            if key[1]:
                if key[1] not in document.get("$defs", {}):
                    failures += 1
                    print(f"{number}: {key[0]} has no definition {key[1]}")
                    continue
                document = {"$schema": document["$schema"], "$defs": document["$defs"],
                            "$ref": "#/$defs/" + key[1]}
            validators[key] = Draft202012Validator(document)
        errors = sorted(validators[key].iter_errors(check["instance"]), key=lambda e: list(e.absolute_path))
        for e in errors[:3]:
            failures += 1
            print(f"{number}: {e.message} at {list(e.absolute_path)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
