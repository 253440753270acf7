/* The user-rules editor: list, edit, add, import, export, reset; closed through the
   window's close button, which first saves what is being edited. */
TessivaPage.start("userrules", function (page) {
    "use strict";
    var T = page.T, call = page.call, el = page.el, rpc = page.rpc;
    var root = document.getElementById("app");
    root.className = "userrules";
    var rules = [];
    var editing = -1;
    var editInput = null; // the rule being edited, while it is
    // Added rules go to the service one after another, in the order they were typed.
    var adds = Promise.resolve();
    var list = el("ul", { id: "rules", "aria-label": "User rules" });
    var count = el("span", { class: "muted", id: "count" });
    var input = el("input", { type: "text", id: "new-rule", placeholder: "||example.org^ or example.org##.banner", "aria-label": "New rule" });
    // What the last import or export did.
    var status = el("span", { class: "muted", id: "file-status" });
    // Rows whose stored text had bytes that are not text: the native side shows each
    // such byte as U+FFFD. They are listed and saved like any other row, never dropped.
    var unreadable = el("p", { class: "unreadable-note hidden", id: "unreadable", role: "status" });
    // Rules whose add failed, each with its reason: the field was cleared at Enter and
    // may hold the next rule by now, so a failed text is kept here until it is put back.
    var notAdded = el("ul", { class: "not-added", id: "not-added", "aria-live": "assertive" });

    function save() {
        return call("UserRulesService.UpdateUserRules", T.UserRules, T.OptionalError, { enabled: true, rules: rules });
    }

    function isUnreadable(r) { return r.rule.indexOf("\uFFFD") >= 0; }

    function render() {
        list.replaceChildren();
        rules.forEach(function (r, i) {
            var item = el("li", { class: (r.enabled ? "" : "disabled") + (isUnreadable(r) ? " unreadable" : "") });
            // Named for their rule: a screen reader lists many rows' buttons together.
            var box = el("input", { type: "checkbox", "aria-label": "Enabled: " + r.rule });
            box.checked = r.enabled;
            box.addEventListener("change", function () {
                r.enabled = box.checked;
                save().then(render);
            });
            item.appendChild(box);
            if (i === editing) {
                var text = el("input", { type: "text", value: r.rule });
                editInput = text;
                item.appendChild(text);
                item.appendChild(el("button", { text: "Save", onclick: function () {
                    r.rule = text.value.trim();
                    editing = -1;
                    save().then(render);
                } }));
            } else {
                item.appendChild(el("span", { class: "rule", text: r.rule }));
                item.appendChild(el("button", { class: "link", text: "Edit", "aria-label": "Edit " + r.rule,
                                                onclick: function () { editing = i; render(); } }));
                item.appendChild(el("button", { class: "link danger", text: "Delete", "aria-label": "Delete " + r.rule, onclick: function () {
                    rules.splice(i, 1);
                    save().then(render);
                } }));
            }
            list.appendChild(item);
        });
        if (!rules.length) list.appendChild(el("li", { class: "empty", text: "No rules yet: type one above and press Enter." }));
        count.textContent = rules.length ? page.count(rules.length, "rule", "rules") : "";
        var damaged = rules.filter(isUnreadable).length;
        unreadable.textContent = damaged ? page.count(damaged, "rule", "rules") +
            " could not be read whole: the stored text was damaged, and each unreadable part shows as \uFFFD. " +
            "Kept as shown; edit or delete " + (damaged === 1 ? "it." : "them.") : "";
        unreadable.classList.toggle("hidden", !damaged);
    }

    function load() {
        return call("UserRulesService.GetUserRules", T.EmptyValue, T.UserRules, {}).then(function (r) {
            if (r) rules = r.rules.map(function (x) { return { rule: x.rule, enabled: x.enabled }; });
            render();
        });
    }

    // "Put back" fills the field only while it is empty: it never overwrites typing.
    function updatePutBack() {
        notAdded.querySelectorAll("button").forEach(function (b) { b.disabled = input.value !== ""; });
    }
    input.addEventListener("input", updatePutBack);

    function showNotAdded(text, reason) {
        var row = el("li", {}, [
            el("span", { class: "failed", text: "Not added: " }),
            el("span", { class: "rule", text: text }),
            el("span", { class: "muted", text: "— " + reason }),
        ]);
        if (input.value === "") {
            // Nothing typed since: the rule is back where it was, to be fixed.
            input.value = text;
            row.dataset.putBack = "true";
        } else {
            row.appendChild(el("button", { class: "link", text: "Put back", "aria-label": "Put back " + text, onclick: function () {
                if (input.value !== "") return;
                input.value = text;
                row.remove();
                input.focus();
                updatePutBack();
            } }));
        }
        notAdded.appendChild(row);
        updatePutBack();
    }

    function add(text) {
        // The next add waits for this one's answer, not for the list to be read again.
        return rpc.call("UserRulesService.AddUserRule", T.StringValue, T.OptionalError, { value: text }).then(function () {
            load();
        }, function (e) {
            var reason = e && e.message ? e.message : String(e);
            page.log("warn", "call failed: UserRulesService.AddUserRule: " + reason);
            showNotAdded(text, reason);
        });
    }

    root.replaceChildren(
        el("h1", { text: "User rules" }),
        unreadable,
        // A form: Enter in the field and the button both submit it, once. The text is
        // taken and the field cleared at once, so the next rule can be typed while this
        // one is on its way.
        el("form", { class: "add", onsubmit: function (event) {
            event.preventDefault();
            var text = input.value.trim();
            if (!text) return;
            input.value = "";
            // The notes of rules already put back are done with.
            notAdded.querySelectorAll("li[data-put-back]").forEach(function (row) { row.remove(); });
            updatePutBack();
            adds = adds.then(function () { return add(text); });
        } }, [input, el("button", { type: "submit", class: "primary", text: "Add" })]),
        notAdded,
        list,
        el("div", { class: "actions" }, [count, status]),
        el("div", { class: "actions" }, [
            el("button", { text: "Import…", onclick: function () {
                TessivaFilePanel.choosePath(call, false, "Import user rules", "txt", "").then(function (file) {
                    if (!file) return null;
                    return call("UserRulesService.ImportUserRules", T.Path, T.UserRules, { path: file }).then(function (r) {
                        if (!r) return;
                        // A refused import changed nothing; the reply says why.
                        status.className = r.failure ? "failed" : "muted";
                        status.textContent = r.failure ? "Nothing was imported from " + file + ": " + r.failure
                            : r.rules.length ? "Rules imported from " + file : "No rules could be read from " + file;
                        return load();
                    });
                });
            } }),
            el("button", { text: "Export…", onclick: function () {
                TessivaFilePanel.choosePath(call, true, "Export user rules", "txt", "user-rules.txt").then(function (file) {
                    if (!file) return null;
                    // A failure comes back as the page's error banner.
                    return call("UserRulesService.ExportUserRules", T.Path, T.OptionalError, { path: file }).then(function (r) {
                        status.textContent = r ? "Rules exported to " + file : "";
                    });
                });
            } }),
            el("button", { class: "danger", text: "Reset", onclick: function () {
                call("UserRulesService.ResetUserRules", T.EmptyValue, T.UserRules, {}).then(function (r) {
                    if (r) load();
                });
            } }),
            el("button", { class: "link", text: "Report an issue", onclick: function () {
                call("InternalService.reportAnIssue", T.EmptyValue, T.EmptyValue, {});
            } }),
        ])
    );

    // The close button asks the page; pending edits are saved before the window goes.
    window.__closeRequested = function () {
        var pending = Promise.resolve();
        if (editing >= 0 && editInput && editInput.value.trim()) {
            rules[editing].rule = editInput.value.trim();
            pending = save();
        }
        editing = -1;
        editInput = null;
        return pending.then(function () {
            return call("InternalService.CloseUserRulesWindow", T.EmptyValue, T.EmptyValue, {});
        });
    };

    rpc.subscribe("UserRulesCallbackService.onUserFilterChange", T.UserRulesCallbackState, function (m) {
        if (editing >= 0) return; // the user's edit wins; it is saved whole
        rules = m.rules.map(function (x) { return { rule: x.rule, enabled: x.enabled }; });
        render();
    });
    rpc.subscribe("SettingsCallbackService.OnEffectiveThemeChanged", T.EffectiveThemeValue, page.applyTheme);

    return Promise.all([
        load(),
        call("InternalService.GetSystemLanguage", T.EmptyValue, T.StringValue, {}).then(function (l) {
            if (l && l.value) document.documentElement.lang = l.value;
        }),
    ]);
});
