// The page codec against the golden vectors that the native tests read too. What the
// page encodes is written out for the native side to decode.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");

globalThis.protobuf = require("protobufjs/minimal");
require(path.join(process.env.TESSIVA_WEBUI_DIR, "ui_rpc.js"));
const ui = globalThis.protobuf.roots["default"].tessiva.ui;
require(path.join(process.env.TESSIVA_WEBUI_DIR, "rpc.js")).keepUnknownFields(globalThis.protobuf);
const vectors = JSON.parse(fs.readFileSync(process.env.TESSIVA_RPC_VECTORS, "utf8")).vectors;

const fromHex = (hex) => Uint8Array.from((hex.match(/[0-9a-f]{2}/g) || []).map((b) => parseInt(b, 16)));
const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(" ");
const plain = (type, message) => type.toObject(message, { longs: String, enums: Number, bytes: String });

const pageEncodings = {};

for (const v of vectors) {
    test(v.name, () => {
        const type = ui[v.type];
        assert.ok(type, `no type ${v.type}`);
        const wire = fromHex(v.hex);
        if (v.mode === "invalid") {
            assert.throws(() => type.decode(wire));
            return;
        }
        const decoded = type.decode(wire);
        if (v.mode === "roundtrip") {
            assert.strictEqual(toHex(type.encode(decoded).finish()), v.reencoded || v.hex);
            return;
        }
        const expected = type.fromObject(v.value);
        assert.deepStrictEqual(plain(type, decoded), plain(type, expected));
        const encoded = type.encode(expected).finish();
        pageEncodings[v.name] = toHex(encoded);
        if (v.mode === "exact") {
            assert.strictEqual(toHex(encoded), v.hex);
        }
    });
}

test.after(() => {
    fs.writeFileSync(process.env.TESSIVA_PAGE_ENCODINGS, JSON.stringify(pageEncodings, null, 1));
});
