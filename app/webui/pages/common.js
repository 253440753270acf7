/*
 * What every page of the product shares: the RPC client over the page module, the theme
 * from the native side, a page-view event and the error banner for calls that were
 * refused or failed. Pages call `TessivaPage.start(module, init)`.
 */
(function () {
    "use strict";
    var T = protobuf.roots["default"].tessiva.ui;

    function el(tag, attributes, children) {
        var node = document.createElement(tag);
        Object.keys(attributes || {}).forEach(function (key) {
            if (key === "text") node.textContent = attributes[key];
            else if (key === "class") node.className = attributes[key];
            else if (key.startsWith("on")) node.addEventListener(key.slice(2), attributes[key]);
            else node.setAttribute(key, attributes[key]);
        });
        (children || []).forEach(function (child) {
            if (child) node.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
        });
        return node;
    }

    // A labelled switch; `onChange` gets the new state and returns a promise.
    function toggle(checked, onChange, name) {
        var input = el("input", { type: "checkbox", "aria-label": name || "" });
        input.checked = !!checked;
        input.addEventListener("change", function () {
            var wanted = input.checked;
            input.disabled = true;
            new Promise(function (resolve) {
                resolve(onChange(wanted));
            })
                .catch(function (e) {
                    input.checked = !wanted;
                    showError(e);
                })
                .finally(function () {
                    input.disabled = false;
                });
        });
        return el("label", { class: "switch" }, [input, el("span")]);
    }

    function log(level, message) {
        try {
            window.webkit.messageHandlers.jsLog.postMessage({ level: level, message: message });
        } catch (e) {
            /* no native side: nothing to log to */
        }
    }

    var banner = null;
    function showError(error) {
        var text = error && error.message ? error.message : String(error);
        var reason = error && error.reason ? " (" + error.reason + ")" : "";
        log("warn", "call failed: " + (error && error.method ? error.method + ": " : "") + text + reason);
        if (!banner) {
            banner = el("div", { id: "error-banner", role: "alert" });
            document.body.appendChild(banner);
        }
        banner.replaceChildren(
            el("span", { class: "message", text: "Something went wrong: " + text + reason }),
            el("button", { text: "Dismiss", onclick: function () { banner.classList.add("hidden"); } })
        );
        banner.classList.remove("hidden");
    }

    // "1 rule", "2 rules": the number with the noun in its singular or plural form.
    function count(n, one, many) {
        return n + " " + (n === 1 ? one : many);
    }

    function applyTheme(value) {
        var dark = value && value.value === T.EffectiveTheme.EffectiveTheme_dark;
        document.body.classList.toggle("theme-dark", !!dark);
        document.body.dataset.theme = dark ? "dark" : "light";
    }

    function start(module, init) {
        var rpc = TessivaRpc.createClient({ window: window, codec: T });
        var page = {
            T: T,
            rpc: rpc,
            el: el,
            toggle: toggle,
            showError: showError,
            log: log,
            applyTheme: applyTheme,
            count: count,
            // A call whose failure is shown to the user; resolves with the reply or null.
            call: function (method, requestType, replyType, request) {
                return rpc.call(method, requestType, replyType, request).catch(function (e) {
                    showError(e);
                    return null;
                });
            },
        };
        window.TessivaApp = page;
        var begin = function () {
            rpc.call("ThemeService.GetEffectiveTheme", T.EmptyValue, T.EffectiveThemeValue, {})
                .then(applyTheme)
                .catch(showError);
            rpc.call("TelemetryService.RecordEvent", T.TelemetryEvent, T.EmptyValue, {
                pageView: { name: module },
            }).catch(function () { /* telemetry is best effort */ });
            Promise.resolve(init(page)).then(function () {
                document.body.dataset.ready = "true";
                log("info", module + " page ready");
            }, showError);
        };
        if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", begin);
        else begin();
        return page;
    }

    window.TessivaPage = { start: start };
})();
