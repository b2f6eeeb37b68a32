#!/usr/bin/env python3
"""Rewrites embedded/manifest.json from the SQL files beside it (run after editing one)."""
import glob, hashlib, json, os, re

here = os.path.dirname(os.path.abspath(__file__))
entries = []
for i, path in enumerate(sorted(glob.glob(os.path.join(here, 'embedded', '*.sql')))):
    name = os.path.basename(path)
    m = re.fullmatch(r'(\d{4})_(.+)\.sql', name)
    assert m and int(m.group(1)) == i + 1, name
    digest = hashlib.sha256(open(path, 'rb').read()).hexdigest()
    entries.append({'version': 14 + i, 'name': m.group(2), 'file': name, 'checksum': digest})
with open(os.path.join(here, 'embedded', 'manifest.json'), 'w') as out:
    out.write(json.dumps(entries, indent=2) + '\n')
