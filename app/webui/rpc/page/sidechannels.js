/*
 * The page side of the side channels: what a page posts besides RPC calls.
 *
 *   "jsLog"               {level: "info" | "dbg" | "warn" | "error", message}
 *   "jsRuntimeError"      {message, stack?, kind?}  kind "csp-violation" or "rpc-error" is
 *                         a non-fatal report; without a kind the error is fatal (alert)
 *   "rpcTimeoutAlert"     {count}  the length of a run of 3 or more timed-out RPC calls
 *   "systemClipboard"     the text to copy (at most 1 MiB of UTF-8)
 *   "systemClipboardRead" {id}, answered by window.__resolveSystemClipboardRead(id, text)
 *   "openLinkInBrowser"   the link
 *
 * Loaded in a web view, the module makes `TessivaSideChannels.page` for the window and
 * installs its error hooks at once, so errors of scripts loaded after it are reported.
 */
(function (root, factory) {
    var exported = factory();
    if (typeof module === "object" && module.exports) {
        module.exports = exported;
    } else {
        root.TessivaSideChannels = exported;
        if (root.webkit && root.webkit.messageHandlers) {
            exported.page = exported.create({ window: root });
            exported.page.installErrorHooks();
        }
    }
})(typeof self !== "undefined" ? self : this, function () {
    "use strict";

    var LEVELS = ["info", "dbg", "warn", "error"];
    var CLIPBOARD_LIMIT_BYTES = 1048576;
    var TIMEOUT_THRESHOLD = 3;
    var TIMEOUT_COUNT_LIMIT = 100;
    var CLIPBOARD_READ_TIMEOUT_MS = 5000;

    function utf8Length(text) {
        if (typeof TextEncoder !== "undefined") return new TextEncoder().encode(text).length;
        return unescape(encodeURIComponent(text)).length;
    }

    function describe(value) {
        if (value instanceof Error) return value.name + ": " + value.message;
        if (typeof value === "string") return value;
        try {
            return String(value);
        } catch (e) {
            return "unprintable value";
        }
    }

    function stackOf(value) {
        return value && typeof value.stack === "string" && value.stack.length > 0 ? value.stack : undefined;
    }

    // `window` is the page's window; `post(name, body)` sends one script message (by
    // default through the web view's handler of that name); `timers` {set, clear} lets
    // tests drive the clipboard read's time-out.
    function create(options) {
        var target = options.window;
        var post = options.post || function (name, body) {
            target.webkit.messageHandlers[name].postMessage(body);
        };
        var timers = options.timers || {
            set: function (work, ms) { return setTimeout(work, ms); },
            clear: function (handle) { clearTimeout(handle); },
        };

        // Diagnostics must never break the page that reports them.
        function sendQuietly(name, body) {
            try {
                post(name, body);
            } catch (e) {
                if (typeof console !== "undefined") console.error("side channel " + name + " unavailable: " + e.message);
            }
        }

        function log(level, message) {
            sendQuietly("jsLog", { level: LEVELS.indexOf(level) >= 0 ? level : "info", message: describe(message) });
        }

        function reportError(message, stack, kind) {
            var body = { message: describe(message) };
            if (typeof stack === "string") body.stack = stack;
            if (kind === "csp-violation" || kind === "rpc-error") body.kind = kind;
            sendQuietly("jsRuntimeError", body);
        }

        // Counts consecutive RPC calls that got no answer in time. From the third on, each
        // time-out reports the run's length (the native side throttles the alerts); an
        // answer ends the run.
        var consecutiveTimeouts = 0;
        function rpcTimedOut() {
            consecutiveTimeouts += 1;
            if (consecutiveTimeouts < TIMEOUT_THRESHOLD) return;
            sendQuietly("rpcTimeoutAlert", { count: Math.min(consecutiveTimeouts, TIMEOUT_COUNT_LIMIT) });
        }
        function rpcAnswered() {
            consecutiveTimeouts = 0;
        }

        function copyText(text) {
            if (typeof text !== "string") throw new TypeError("the clipboard takes text");
            var bytes = utf8Length(text);
            if (bytes > CLIPBOARD_LIMIT_BYTES)
                throw new RangeError("text of " + bytes + " bytes is larger than the clipboard's 1 MiB");
            post("systemClipboard", text);
        }

        // The native side drops reads beyond its rate, so an unanswered read fails after
        // `timeoutMs` instead of waiting for ever.
        var nextReadId = 1;
        var pendingReads = new Map();
        target.__resolveSystemClipboardRead = function (id, text) {
            var entry = pendingReads.get(id);
            if (!entry) return;
            pendingReads.delete(id);
            timers.clear(entry.timer);
            entry.resolve(typeof text === "string" ? text : "");
        };
        function readText(readOptions) {
            var timeoutMs = readOptions && readOptions.timeoutMs > 0 ? readOptions.timeoutMs : CLIPBOARD_READ_TIMEOUT_MS;
            var id = nextReadId;
            nextReadId = nextReadId >= Number.MAX_SAFE_INTEGER ? 1 : nextReadId + 1;
            return new Promise(function (resolve, reject) {
                var entry = { resolve: resolve };
                entry.timer = timers.set(function () {
                    if (!pendingReads.delete(id)) return;
                    reject(new Error("the clipboard read was not answered"));
                }, timeoutMs);
                pendingReads.set(id, entry);
                try {
                    post("systemClipboardRead", { id: id });
                } catch (e) {
                    pendingReads.delete(id);
                    timers.clear(entry.timer);
                    reject(e);
                }
            });
        }

        function openLink(url) {
            post("openLinkInBrowser", String(url));
        }

        // Uncaught errors are fatal reports; an unhandled rejection of an RPC call and a
        // content-security-policy violation are non-fatal ones. Returns the uninstaller.
        function installErrorHooks() {
            var previous = target.onerror;
            var hook = function (message, source, line, column, error) {
                reportError(error instanceof Error ? describe(error) : describe(message), stackOf(error));
                return typeof previous === "function" ? previous.apply(this, arguments) : false;
            };
            var onRejection = function (event) {
                var reason = event.reason;
                var kind = reason && reason.name === "RpcError" ? "rpc-error" : undefined;
                reportError("Unhandled rejection: " + describe(reason), stackOf(reason), kind);
            };
            var onViolation = function (event) {
                reportError("Content-Security-Policy blocked " + (event.blockedURI || "inline content") + " (" +
                            event.violatedDirective + ")", undefined, "csp-violation");
            };
            target.onerror = hook;
            if (target.addEventListener) {
                target.addEventListener("unhandledrejection", onRejection);
                target.addEventListener("securitypolicyviolation", onViolation);
            }
            return function uninstall() {
                if (target.onerror === hook) target.onerror = previous;
                if (target.removeEventListener) {
                    target.removeEventListener("unhandledrejection", onRejection);
                    target.removeEventListener("securitypolicyviolation", onViolation);
                }
            };
        }

        return {
            log: log,
            info: function (message) { log("info", message); },
            debug: function (message) { log("dbg", message); },
            warn: function (message) { log("warn", message); },
            error: function (message) { log("error", message); },
            reportError: reportError,
            // Pass to TessivaRpc.createClient together with a `timeoutMs`.
            rpcClientHooks: { onTimeout: rpcTimedOut, onAnswered: rpcAnswered },
            copyText: copyText,
            readText: readText,
            openLink: openLink,
            installErrorHooks: installErrorHooks,
        };
    }

    return { create: create, CLIPBOARD_LIMIT_BYTES: CLIPBOARD_LIMIT_BYTES };
});
