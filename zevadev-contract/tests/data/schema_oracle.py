# Judges instances against JSON Schema 2020-12 documents with the jsonschema package.
# Input (argv[1]): a JSON array of [document, instance] pairs; a null instance checks that the
# document is a valid schema (the meta-schema check is slow, so callers check each part once). Output: one line per pair, "valid", "invalid" or "error: ...".
import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError

with open(sys.argv[1], encoding="utf-8") as f:
    pairs = json.load(f)
validators = {}  # one checked validator per distinct document
for document, instance in pairs:
    key = json.dumps(document, sort_keys=True)
    try:
        if instance is None:
            Draft202012Validator.check_schema(document)
            print("valid")
            continue
        if key not in validators:
            # Formats are annotations here, as the documents mean them.
            validators[key] = Draft202012Validator(document)
        print("valid" if validators[key].is_valid(instance) else "invalid")
    except SchemaError as e:
        print("error: " + str(e.message).replace("\n", " "))
    except Exception as e:  # an unresolvable reference, for one
        print("error: " + type(e).__name__ + " " + str(e).replace("\n", " ")[:200])
