// The page's side channels and the client's time-outs against a fake native side.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");

globalThis.protobuf = require("protobufjs/minimal");
require(path.join(process.env.TESSIVA_WEBUI_DIR, "ui_rpc.js"));
const ui = globalThis.protobuf.roots["default"].tessiva.ui;
const { createClient, RpcError } = require(path.join(process.env.TESSIVA_WEBUI_DIR, "rpc.js"));
const { create, CLIPBOARD_LIMIT_BYTES } = require(path.join(process.env.TESSIVA_WEBUI_DIR, "sidechannels.js"));

// Timers that fire only when the test says so.
function manualTimers() {
    const armed = new Map();
    let next = 1;
    return {
        set: (work, ms) => { armed.set(next, { work, ms }); return next++; },
        clear: (handle) => armed.delete(handle),
        fireAll: () => { const due = [...armed.values()]; armed.clear(); due.forEach((t) => t.work()); },
        count: () => armed.size,
    };
}

// A page window with event listeners, whose posts the test reads.
function page() {
    const posted = [];
    const listeners = new Map();
    const window = {
        addEventListener: (type, f) => listeners.set(type, f),
        removeEventListener: (type, f) => { if (listeners.get(type) === f) listeners.delete(type); },
    };
    const timers = manualTimers();
    const channels = create({ window, timers, post: (name, body) => posted.push({ name, body }) });
    return { window, channels, posted, listeners, timers };
}

test("log posts carry a known level and the text; anything else is logged as info text", () => {
    const cases = [
        [["warn", "slow"], { level: "warn", message: "slow" }],
        [["dbg", 42], { level: "dbg", message: "42" }],
        [["WARN", "caps"], { level: "info", message: "caps" }],
        [["error", new TypeError("bad")], { level: "error", message: "TypeError: bad" }],
    ];
    for (const [args, body] of cases) {
        const { channels, posted } = page();
        channels.log(...args);
        assert.deepStrictEqual(posted, [{ name: "jsLog", body }], JSON.stringify(args));
    }
});

test("error reports keep only the two non-fatal kinds", () => {
    const cases = [
        [["boom", "at f", undefined], { message: "boom", stack: "at f" }],
        [["blocked", undefined, "csp-violation"], { message: "blocked", kind: "csp-violation" }],
        [["restricted", undefined, "rpc-error"], { message: "restricted", kind: "rpc-error" }],
        [["odd", 7, "CSP-VIOLATION"], { message: "odd" }],
    ];
    for (const [args, body] of cases) {
        const { channels, posted } = page();
        channels.reportError(...args);
        assert.deepStrictEqual(posted, [{ name: "jsRuntimeError", body }], JSON.stringify(args));
    }
});

test("a log post that cannot be delivered does not throw into the page", () => {
    const channels = create({ window: {}, post: () => { throw new Error("no handler"); } });
    const original = console.error;
    console.error = () => {};
    try {
        assert.doesNotThrow(() => channels.warn("x"));
        assert.doesNotThrow(() => channels.reportError("y"));
    } finally {
        console.error = original;
    }
});

test("timed-out calls reject with 'timeout'; from the third in a run each reports the run's length", async () => {
    const { window, channels, posted, timers } = page();
    const calls = [];
    const client = createClient(Object.assign({ window, codec: ui, timeoutMs: 30000, timers, post: (b) => calls.push(b) },
                                              channels.rpcClientHooks));
    const timedOut = [1, 2, 3, 4].map(() => client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue));
    assert.strictEqual(timers.count(), 4);
    timers.fireAll();
    for (const call of timedOut)
        await assert.rejects(call, (e) => e instanceof RpcError && e.reason === "timeout" && e.method === "ThemeService.GetEffectiveTheme");
    assert.deepStrictEqual(posted, [{ name: "rpcTimeoutAlert", body: { count: 3 } }, { name: "rpcTimeoutAlert", body: { count: 4 } }]);
    window.__resolveRpc(calls[0].id, "CAE="); // a late reply to a timed-out call is not an answer
    assert.strictEqual(posted.length, 2);

    const answered = client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue);
    window.__resolveRpc(calls[4].id, "CAE=");
    assert.strictEqual((await answered).value, 1);
    assert.strictEqual(timers.count(), 0, "an answer disarms its timer");
    const again = [1, 2].map(() => client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue));
    timers.fireAll();
    await Promise.allSettled(again);
    assert.strictEqual(posted.length, 2, "the answer ended the run: two time-outs are no run yet");
});

test("a run's count is capped at the largest the native side accepts", () => {
    const { channels, posted } = page();
    for (let i = 0; i < 150; i++) channels.rpcClientHooks.onTimeout("ThemeService.GetEffectiveTheme");
    assert.deepStrictEqual(posted.slice(-2).map((p) => p.body.count), [100, 100]);
    assert.strictEqual(posted[0].body.count, 3);
});

test("without a time-out a call waits for its answer", () => {
    const { window, timers } = page();
    const client = createClient({ window, codec: ui, timers, post: () => {} });
    client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue);
    assert.strictEqual(timers.count(), 0);
    assert.strictEqual(client.pendingCount(), 1);
});

test("copying text up to 1 MiB of UTF-8 posts it; more is refused before posting", () => {
    const cases = [
        ["a".repeat(CLIPBOARD_LIMIT_BYTES), true],
        ["a".repeat(CLIPBOARD_LIMIT_BYTES + 1), false],
        ["é".repeat(CLIPBOARD_LIMIT_BYTES / 2 + 1), false], // fewer characters than the limit, more bytes
    ];
    for (const [text, accepted] of cases) {
        const { channels, posted } = page();
        if (accepted) channels.copyText(text);
        else assert.throws(() => channels.copyText(text), RangeError);
        assert.strictEqual(posted.length, accepted ? 1 : 0);
    }
    assert.throws(() => page().channels.copyText(5), TypeError);
});

test("clipboard reads resolve by id; an unanswered read fails after its time-out", async () => {
    const { window, channels, posted, timers } = page();
    const first = channels.readText();
    const second = channels.readText();
    assert.deepStrictEqual(posted.map((p) => p.name), ["systemClipboardRead", "systemClipboardRead"]);
    const [a, b] = posted.map((p) => p.body.id);
    assert.notStrictEqual(a, b);
    window.__resolveSystemClipboardRead(b, "second");
    window.__resolveSystemClipboardRead(a, "");
    assert.strictEqual(await second, "second");
    assert.strictEqual(await first, "");

    const dropped = channels.readText({ timeoutMs: 100 });
    timers.fireAll();
    await assert.rejects(dropped, /not answered/);
    window.__resolveSystemClipboardRead(posted[2].body.id, "late"); // ignored
});

test("links go to the browser channel as text", () => {
    const { channels, posted } = page();
    channels.openLink("https://example.org/help");
    assert.deepStrictEqual(posted, [{ name: "openLinkInBrowser", body: "https://example.org/help" }]);
});

test("error hooks: uncaught errors are fatal, RPC rejections and CSP violations are not", () => {
    const { window, channels, posted, listeners } = page();
    const earlier = [];
    window.onerror = (message) => { earlier.push(message); return false; };
    const uninstall = channels.installErrorHooks();

    const error = new TypeError("x is undefined");
    window.onerror("Uncaught TypeError: x is undefined", "settings.html", 3, 7, error);
    window.onerror("Script error.", "", 0, 0, null);
    listeners.get("unhandledrejection")({ reason: new RpcError("InternalService.X", "restricted", "InternalService.X") });
    listeners.get("unhandledrejection")({ reason: "plain" });
    listeners.get("securitypolicyviolation")({ blockedURI: "https://ads.example/a.js", violatedDirective: "script-src" });

    const bodies = posted.map((p) => p.body);
    assert.deepStrictEqual(bodies[0], { message: "TypeError: x is undefined", stack: error.stack });
    assert.deepStrictEqual(bodies[1], { message: "Script error." });
    assert.deepStrictEqual(bodies[2].kind, "rpc-error");
    assert.ok(!("kind" in bodies[3]) && bodies[3].message === "Unhandled rejection: plain");
    assert.deepStrictEqual(bodies[4], { message: "Content-Security-Policy blocked https://ads.example/a.js (script-src)", kind: "csp-violation" });
    assert.deepStrictEqual(earlier, ["Uncaught TypeError: x is undefined", "Script error."], "the page's own handler still runs");

    uninstall();
    assert.strictEqual(listeners.size, 0);
    window.onerror("after");
    assert.strictEqual(posted.length, 5);
});
