// Judges instances against JSON Schema 2020-12 documents with ajv.
// argv[2]: ajv's package folder; argv[3]: a JSON array of [document, instance] pairs. A null
// instance checks that the document is a valid schema whose references all resolve (it
// compiles). Output: one line per pair, "valid", "invalid" or "error: ...".
"use strict";
const fs = require("fs");

function argv(i) {
    if (process.argv.length <= i) throw new Error("usage: schema_oracle.js AJV_DIR PAIRS_JSON");
    return process.argv[i];
}

const Ajv2020 = require(argv(2) + "/dist/2020").default;
// The documents carry x-sunset and example, which are not 2020-12 keywords, and formats are
// annotations here.
const options = { strict: false, validateFormats: false };
const pairs = JSON.parse(fs.readFileSync(argv(3), "utf8"));
const validators = new Map();  // one compiled validator per distinct document
const out = [];
for (const [document, instance] of pairs) {
    const key = JSON.stringify(document);
    try {
        if (instance === null) {
            const ajv = new Ajv2020(options);
            if (!ajv.validateSchema(document)) {
                out.push("error: " + ajv.errorsText(ajv.errors));
                continue;
            }
            ajv.compile(document);
            out.push("valid");
            continue;
        }
        if (!validators.has(key)) validators.set(key, new Ajv2020(options).compile(document));
        out.push(validators.get(key)(instance) ? "valid" : "invalid");
    } catch (e) {
        out.push("error: " + String(e.message).replace(/\n/g, " ").slice(0, 200));
    }
}
process.stdout.write(out.join("\n") + (out.length ? "\n" : ""));
