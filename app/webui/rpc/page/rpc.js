/*
 * The page side of the RPC protocol with the native services.
 *
 * A call posts the script message "rpc" {id, method: "Service.Method", bytes: base64}
 * and waits for window.__resolveRpc(id, bytes) or window.__rejectRpc(id, message,
 * reason). Pushes arrive as window.__dispatchCallback(method, bytes) and go to the
 * handlers subscribed to that method string. Messages are encoded with the static
 * codec generated from the same schema (ui_rpc.js over protobufjs's minimal runtime).
 */
(function (root, factory) {
    if (typeof module === "object" && module.exports) module.exports = factory();
    else root.TessivaRpc = factory();
})(typeof self !== "undefined" ? self : this, function () {
    "use strict";

    var ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    var DECODE = (function () {
        var table = new Int16Array(256).fill(-1);
        for (var i = 0; i < 64; i++) table[ALPHABET.charCodeAt(i)] = i;
        return table;
    })();

    // Standard base64 with padding, no line breaks.
    function toBase64(bytes) {
        var out = "";
        var i = 0;
        for (; i + 3 <= bytes.length; i += 3) {
            var v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63];
        }
        var rest = bytes.length - i;
        if (rest > 0) {
            var w = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
            out += ALPHABET[w >> 18] + ALPHABET[(w >> 12) & 63];
            out += rest === 2 ? ALPHABET[(w >> 6) & 63] + "=" : "==";
        }
        return out;
    }

    function sextet(text, i) {
        var code = text.charCodeAt(i);
        return code < 256 ? DECODE[code] : -1;
    }

    // Strict: the alphabet only, padded to a multiple of four. Throws otherwise.
    function fromBase64(text) {
        if (typeof text !== "string" || text.length % 4 !== 0) throw new RpcError("not base64", "undecodable");
        var padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
        var out = new Uint8Array((text.length / 4) * 3 - padding);
        var o = 0;
        for (var i = 0; i < text.length; i += 4) {
            var last = i + 4 === text.length;
            var a = sextet(text, i), b = sextet(text, i + 1);
            var c = last && padding === 2 ? 0 : sextet(text, i + 2);
            var d = last && padding > 0 ? 0 : sextet(text, i + 3);
            if (a < 0 || b < 0 || c < 0 || d < 0) throw new RpcError("not base64", "undecodable");
            var v = (a << 18) | (b << 12) | (c << 6) | d;
            out[o++] = v >> 16;
            if (o < out.length) out[o++] = (v >> 8) & 255;
            if (o < out.length) out[o++] = v & 255;
        }
        return out;
    }

    // A call that did not succeed. `reason` is the bridge's reject reason ("malformed",
    // "oversized", "no-service", "undeclared", "restricted"), "failed" for a reply the
    // service could not produce, "error" for a command that reported its own failure,
    // "undecodable", or "timeout" for a call without an answer in time.
    class RpcError extends Error {
        constructor(message, reason, method) {
            super(message);
            this.name = "RpcError";
            this.reason = reason;
            this.method = method;
        }
    }

    // The runtime drops unknown fields by default; the schema keeps them and writes them
    // back, so a newer native side's fields survive a page that edits and returns a message.
    function keepUnknownFields(runtime) {
        if (runtime && runtime.Reader) runtime.Reader.discardUnknown = false;
    }

    // `target` is the page's window; `codec` the generated namespace (tessiva.ui);
    // `runtime` protobufjs (the page's global `protobuf` by default); `post` sends one
    // "rpc" body (by default through the web view's message handler). With `timeoutMs`
    // a call without an answer in that time fails with the reason "timeout" and
    // `onTimeout(method)` is told; `onAnswered()` is told of every answer. `timers`
    // {set, clear} replaces setTimeout and clearTimeout.
    function createClient(options) {
        keepUnknownFields(options.runtime || (typeof protobuf !== "undefined" ? protobuf : null));
        var target = options.window;
        var codec = options.codec;
        var post = options.post || function (body) {
            target.webkit.messageHandlers.rpc.postMessage(body);
        };
        var timeoutMs = options.timeoutMs > 0 ? options.timeoutMs : 0;
        var onTimeout = options.onTimeout || function () {};
        var onAnswered = options.onAnswered || function () {};
        var timers = options.timers || {
            set: function (work, ms) { return setTimeout(work, ms); },
            clear: function (handle) { clearTimeout(handle); },
        };
        var nextId = 1;
        var pending = new Map();
        var subscriptions = new Map();

        function takeId() {
            var id = nextId;
            nextId = nextId >= Number.MAX_SAFE_INTEGER ? 1 : nextId + 1;
            return id;
        }

        function settle(entry, replyBytes) {
            var reply;
            try {
                reply = entry.replyType.decode(fromBase64(replyBytes));
            } catch (e) {
                entry.reject(new RpcError("undecodable reply: " + e.message, "undecodable", entry.method));
                return;
            }
            if (entry.replyType === codec.OptionalError) {
                // Services always say something; an empty reply means the call failed.
                if (reply.message === null || reply.message === undefined) {
                    entry.reject(new RpcError("the service could not answer", "failed", entry.method));
                    return;
                }
                if (reply.hasError) {
                    entry.reject(new RpcError(reply.message, "error", entry.method));
                    return;
                }
            }
            entry.resolve(reply);
        }

        var client = {
            // Calls "Service.Method" with a request (a message or a plain object of its
            // fields); resolves with the decoded reply.
            call: function (method, requestType, replyType, request) {
                var message = request instanceof requestType ? request : requestType.fromObject(request || {});
                var bytes = toBase64(requestType.encode(message).finish());
                var id = takeId();
                return new Promise(function (resolve, reject) {
                    var entry = { method: method, replyType: replyType, resolve: resolve, reject: reject };
                    if (timeoutMs > 0) {
                        entry.timer = timers.set(function () {
                            if (!pending.delete(id)) return;
                            reject(new RpcError("no answer within " + timeoutMs + " ms", "timeout", method));
                            onTimeout(method);
                        }, timeoutMs);
                    }
                    pending.set(id, entry);
                    try {
                        post({ id: id, method: method, bytes: bytes });
                    } catch (e) {
                        take(id);
                        reject(new RpcError("cannot post: " + e.message, "failed", method));
                    }
                });
            },
            // Calls `handler` with each push of "CallbackService.Method", decoded as `type`.
            subscribe: function (method, type, handler) {
                var entry = { type: type, handler: handler };
                if (!subscriptions.has(method)) subscriptions.set(method, new Set());
                subscriptions.get(method).add(entry);
                return function unsubscribe() {
                    var set = subscriptions.get(method);
                    if (set) set.delete(entry);
                };
            },
            pendingCount: function () {
                return pending.size;
            },
        };

        // The pending call of `id`, no longer pending, or nothing.
        function take(id) {
            var entry = pending.get(id);
            if (!entry) return null;
            pending.delete(id);
            if (entry.timer !== undefined) timers.clear(entry.timer);
            return entry;
        }

        target.__resolveRpc = function (id, bytes) {
            var entry = take(id);
            if (!entry) return; // a reply nobody waits for any more
            onAnswered();
            settle(entry, bytes);
        };
        target.__rejectRpc = function (id, message, reason) {
            var entry = take(id);
            if (!entry) return;
            onAnswered();
            entry.reject(new RpcError(message, reason, entry.method));
        };
        target.__dispatchCallback = function (method, bytes) {
            var set = subscriptions.get(method);
            if (!set || set.size === 0) return;
            var data;
            try {
                data = fromBase64(bytes);
            } catch (e) {
                console.error("rpc: push " + method + " is not base64");
                return;
            }
            set.forEach(function (entry) {
                try {
                    entry.handler(entry.type.decode(data));
                } catch (e) {
                    console.error("rpc: push " + method + " failed: " + e.message);
                }
            });
        };
        return client;
    }

    return { createClient: createClient, keepUnknownFields: keepUnknownFields, toBase64: toBase64, fromBase64: fromBase64, RpcError: RpcError };
});
