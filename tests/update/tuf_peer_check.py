"""Checks a generated update repository with securesystemslib, a second implementation of
canonical JSON and of the three signature schemes.

    tuf_peer_check.py FOLDER

FOLDER holds the metadata files (N.root.json, timestamp.json, ...) and, for each, FILE.signed
with the canonical bytes our serializer made of its "signed" object. Every signature of every
file must verify under the key of its key id (keys gathered from all roots)."""

import json
import pathlib
import sys

from securesystemslib.formats import encode_canonical
from securesystemslib.signer import Signature, SSlibKey

folder = pathlib.Path(sys.argv[1])
documents = {path.name: json.loads(path.read_text("utf-8")) for path in folder.glob("*.json")}
keys = {}
for name, document in documents.items():
    if name.endswith(".root.json"):
        for keyid, key in document["signed"]["keys"].items():
            keys[keyid] = SSlibKey.from_dict(keyid, dict(key))

checked = 0
for name, document in sorted(documents.items()):
    ours = (folder / (name + ".signed")).read_bytes()
    theirs = encode_canonical(document["signed"]).encode("utf-8")
    if ours != theirs:
        sys.exit(f"{name}: canonical bytes differ")
    for entry in document["signatures"]:
        key = keys[entry["keyid"]]
        key.verify_signature(Signature(entry["keyid"], entry["sig"]), theirs)
        checked += 1
print(f"{len(documents)} files, {checked} signatures verified")
