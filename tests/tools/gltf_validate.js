// Checks glTF and GLB files with the Khronos glTF validator (the npm package gltf-validator):
//   node gltf_validate.js MODULE_FOLDER FILE...
// Prints one line per file that has errors (code, message and JSON pointer of each); exit
// status 0 when none has, 1 when some file has, 2 when the validator itself fails. A .gltf's
// buffers and images are read from beside it.
"use strict";
const fs = require("fs");
const path = require("path");
const validator = require(process.argv[2]);

function readBeside(file) {
    return (uri) =>
        new Promise((resolve, reject) => {
            try {
                resolve(new Uint8Array(fs.readFileSync(path.join(path.dirname(file), decodeURIComponent(uri)))));
            } catch (e) {
                reject(String(e));
            }
        });
}

(async () => {
    let failed = 0;
    for (const file of process.argv.slice(3)) {
        const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
            uri: path.basename(file),
            externalResourceFunction: readBeside(file),
        });
        const errors = report.issues.messages.filter((m) => m.severity === 0);
        if (errors.length > 0) {
            failed += 1;
            console.log(file + ": " + errors.map((m) => m.code + " " + m.message + " at " + m.pointer).join("; "));
        }
    }
    process.exit(failed > 0 ? 1 : 0);
})().catch((e) => {
    console.log("validator failed: " + String(e));
    process.exit(2);
});
