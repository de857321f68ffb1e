#!/usr/bin/env python3
"""A host that welcomes the client and then answers every request with the
result of another operation: what the road must refuse to go on from."""
import json
import sys

for line in sys.stdin:
    frame = json.loads(line)
    if frame.get("frame") == "hello":
        answer = {"frame": "welcome", "protocol": 1, "host": "tessal-host", "version": "0.21.0",
                  "contract": "0" * 64, "limits": {"client_frame": 65536, "host_frame": 1048576}}
    else:
        answer = {"frame": "result", "id": frame["id"], "result": {"op": "app.version"}}
        if frame["operation"]["op"] == "app.version":
            answer["result"].update(name="tessal-host", version="0.21.0")
        else:
            answer["result"]["op"] = "reel.nothing"
    print(json.dumps(answer), flush=True)
