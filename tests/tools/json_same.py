#!/usr/bin/env python3
"""Exits 0 when every JSON file given loads to the same value as the first."""
import json
import sys

values = []
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        values.append(json.loads(f.read().decode("utf-8")))
for name, value in zip(sys.argv[2:], values[1:]):
    if value != values[0]:
        print(f"{name} differs from {sys.argv[1]}")
        sys.exit(1)
