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

from jsonschema import Draft202012Validator, validators as jsonschema_validators
from jsonschema.exceptions import SchemaError, ValidationError


# The contract's unions are oneOf lists of objects told apart by one member
# with a constant text ("op", "outcome", "reason", ...). A plain validator
# tries every branch of such a list, 81 of them for an operation's result;
# only the branch whose constant the instance carries can match, so that
# branch alone decides, with the same verdict.
_tags = {}


def tag_of(branches):
    key = id(branches)
    if key not in _tags:
        _tags[key] = find_tag(branches)
    return _tags[key]


def find_tag(branches):
    if not branches or not all(isinstance(b, dict) and b.get("type") == "object" for b in branches):
        return None
    for member in branches[0].get("properties", {}):
        index_of = {}
        for i, b in enumerate(branches):
            value = b.get("properties", {}).get(member, {}).get("const")
            if not isinstance(value, str) or member not in b.get("required", []) or value in index_of:
                break
            index_of[value] = i
        else:
            return member, index_of
    return None


def one_of_by_tag(validator, branches, instance, schema):
    tag = tag_of(branches)
    if tag is None or not isinstance(instance, dict):
        yield from Draft202012Validator.VALIDATORS["oneOf"](validator, branches, instance, schema)
        return
    member, index_of = tag
    value = instance.get(member)
    index = index_of.get(value) if isinstance(value, str) else None
    errors = [] if index is None else list(validator.descend(instance, branches[index], schema_path=index))
    if index is None or errors:
        # Worded as a plain validator words it, with the branch's own reasons beneath.
        yield ValidationError(f"{instance!r} is not valid under any of the given schemas", context=errors)


ContractValidator = jsonschema_validators.extend(Draft202012Validator, {"oneOf": one_of_by_tag})


# A client that polls a job gets the same answer hundreds of times, each with
# its own request id, and a full check of a host frame costs milliseconds.
# Every frame that carries an id takes it as a RequestId, so a frame equal
# to a valid one apart from its id is valid exactly when its id is.
def repeat_key(key, instance):
    if key != ("HostFrame", "") or not isinstance(instance, dict) or "id" not in instance:
        return None
    return json.dumps({k: v for k, v in instance.items() if k != "id"}, sort_keys=True)


_id_validator = None


def id_validator(documents):
    global _id_validator
    if _id_validator is None:
        document = documents["HostFrame"]
        _id_validator = ContractValidator({"$schema": document["$schema"], "$defs": document["$defs"],
                                              "$ref": "#/$defs/RequestId"})
    return _id_validator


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
    valid_before = set()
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
            validators[key] = ContractValidator(document)
        instance = check["instance"]
        repeat = repeat_key(key, instance)
        if repeat in valid_before:
            errors = list(id_validator(documents).iter_errors(instance["id"]))
            for e in errors:
                e.relative_path.appendleft("id")
        else:
            errors = sorted(validators[key].iter_errors(instance), key=lambda e: list(e.absolute_path))
            if not errors and repeat is not None:
                valid_before.add(repeat)
        for e in errors[:3]:
            failures += 1
            print(f"{number}: {e.message} at {list(e.absolute_path)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
