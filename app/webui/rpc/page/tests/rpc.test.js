// The page module against a fake native side.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");

globalThis.protobuf = require("protobufjs/minimal");
require(path.join(process.env.TESSIVA_WEBUI_DIR, "ui_rpc.js"));
const ui = globalThis.protobuf.roots["default"].tessiva.ui;
const { createClient, toBase64, fromBase64, RpcError } = require(path.join(process.env.TESSIVA_WEBUI_DIR, "rpc.js"));

// A page window whose posted messages the test answers.
function page() {
    const posted = [];
    const window = {};
    const client = createClient({ window, codec: ui, post: (body) => posted.push(body) });
    return { window, client, posted };
}

const encoded = (type, fields) => toBase64(type.encode(type.fromObject(fields)).finish());

test("each call posts a new id, its method and the request's base64", () => {
    const { client, posted } = page();
    client.call("UserRulesService.AddUserRule", ui.StringValue, ui.OptionalError, { value: "||ads.example^" });
    client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue);
    assert.strictEqual(posted.length, 2);
    assert.notStrictEqual(posted[0].id, posted[1].id);
    assert.ok(Number.isSafeInteger(posted[0].id));
    assert.strictEqual(posted[0].method, "UserRulesService.AddUserRule");
    assert.strictEqual(ui.StringValue.decode(fromBase64(posted[0].bytes)).value, "||ads.example^");
    assert.strictEqual(posted[1].bytes, "", "an empty request is the empty string");
});

test("a resolve settles the call with that id only", async () => {
    const { window, client, posted } = page();
    const first = client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue);
    const second = client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue);
    window.__resolveRpc(posted[1].id, encoded(ui.EffectiveThemeValue, { value: 1 }));
    window.__resolveRpc(posted[0].id, "");
    assert.strictEqual((await second).value, 1);
    assert.strictEqual((await first).value, 0);
    window.__resolveRpc(posted[0].id, "CAE="); // a second reply to a settled call is ignored
    assert.strictEqual(client.pendingCount(), 0);
});

test("a reject carries the bridge's reason", async () => {
    const { window, client, posted } = page();
    const call = client.call("InternalService.OpenUserRulesWindow", ui.EmptyValue, ui.EmptyValue);
    window.__rejectRpc(posted[0].id, "InternalService.OpenUserRulesWindow", "restricted");
    await assert.rejects(call, (e) => e instanceof RpcError && e.reason === "restricted" && e.message === "InternalService.OpenUserRulesWindow");
});

test("OptionalError replies: absent message fails, hasError rejects, present empty message succeeds", async () => {
    const cases = [
        { reply: "", reason: "failed" },
        { reply: encoded(ui.OptionalError, { hasError: true, message: "Invalid path" }), reason: "error", message: "Invalid path" },
        { reply: encoded(ui.OptionalError, { message: "" }), reason: null },
    ];
    for (const c of cases) {
        const { window, client, posted } = page();
        const call = client.call("SettingsService.ExportLogs", ui.Path, ui.OptionalError, { path: "/tmp/x.zip" });
        window.__resolveRpc(posted[0].id, c.reply);
        if (c.reason === null) {
            assert.strictEqual((await call).hasError, false);
        } else {
            await assert.rejects(call, (e) => e.reason === c.reason && (!c.message || e.message === c.message));
        }
    }
});

test("an undecodable reply rejects instead of resolving with garbage", async () => {
    const { window, client, posted } = page();
    const call = client.call("FiltersService.GetFiltersIndex", ui.EmptyValue, ui.FiltersIndex);
    window.__resolveRpc(posted[0].id, toBase64(Uint8Array.from([0x4a, 0x09, 0x08])));
    await assert.rejects(call, (e) => e.reason === "undecodable");
});

test("pushes reach the subscribers of their method string, in order", () => {
    const { window, client } = page();
    const seen = [];
    client.subscribe("TrayCallbackService.OnTrayWindowVisibilityChange", ui.BoolValue, (m) => seen.push(["tray", m.value]));
    const off = client.subscribe("SettingsCallbackService.OnWindowDidBecomeMain", ui.EmptyValue, () => seen.push(["main"]));
    window.__dispatchCallback("TrayCallbackService.OnTrayWindowVisibilityChange", "CAE=");
    window.__dispatchCallback("TrayCallbackService.OnTrayWindowVisibilityChange", "");
    window.__dispatchCallback("SettingsCallbackService.OnWindowDidBecomeMain", "");
    off();
    window.__dispatchCallback("SettingsCallbackService.OnWindowDidBecomeMain", "");
    window.__dispatchCallback("UserRulesCallbackService.onUserFilterChange", "");
    assert.deepStrictEqual(seen, [["tray", true], ["tray", false], ["main"]]);
});

test("a push that is not base64 is dropped without throwing", () => {
    const { window, client } = page();
    let called = false;
    client.subscribe("TrayCallbackService.OnTrayPageRequested", ui.StringValue, () => (called = true));
    assert.doesNotThrow(() => window.__dispatchCallback("TrayCallbackService.OnTrayPageRequested", "a\nb="));
    assert.strictEqual(called, false);
});

test("base64 matches the native form and refuses stray characters", () => {
    const cases = [[[], ""], [[0x66], "Zg=="], [[0x66, 0x6f], "Zm8="], [[0x66, 0x6f, 0x6f], "Zm9v"], [[0xff, 0xfe, 0xfd, 0xfc], "//79/A=="]];
    for (const [bytes, text] of cases) {
        assert.strictEqual(toBase64(Uint8Array.from(bytes)), text);
        assert.deepStrictEqual(Array.from(fromBase64(text)), bytes);
    }
    for (const bad of ["Zg=", "Zm9v\n", "Zm 9", "Z===", "=Zm9", "Zm9\u20ac", "\u0100m9v"]) assert.throws(() => fromBase64(bad), RpcError, bad);
});
