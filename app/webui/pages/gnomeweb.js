/*
 * The GNOME Web switch, for the pages that have the content-blocker service (settings
 * and onboarding).
 */
(function () {
    "use strict";

    // The switch that gives GNOME Web the content blockers. `state` is the GnomeWebState
    // the native side last told; it follows every answer, and the row's showState(state)
    // shows a state told later (GNOME Web switched elsewhere or by hand).
    function row(page, state) {
        var el = page.el;
        var detail = el("small", { id: "gnome-web-detail" });
        var leftOut = el("small", { id: "gnome-web-left-out" });
        var behind = el("small", { id: "gnome-web-behind" });
        function describe() {
            detail.textContent = !state.installed ? "GNOME Web is not installed."
                : state.adblockOffByHand ? "GNOME Web's own ad blocking is switched off in its preferences: it filters " +
                    "no pages. Switch this on to switch it on again."
                : !state.enabled ? "GNOME Web does not use the content blockers yet."
                : state.protectionOff ? "Protection is off: GNOME Web filters no pages with the content blockers."
                : state.filtering ? "GNOME Web filters pages with the content blockers."
                : "GNOME Web filters no pages with the content blockers yet.";
            var count = state.enabled ? Number(state.rulesLeftOut || 0) : 0;
            leftOut.textContent = count > 0 ? "GNOME Web takes at most 150,000 rules: " + count.toLocaleString("en-US") +
                " rules of the filter lists are left out." : "";
            leftOut.classList.toggle("hidden", count === 0);
            behind.textContent = state.installed && state.behind ? "GNOME Web has not taken the last change yet: " +
                state.behind + "." : "";
            behind.classList.toggle("hidden", !behind.textContent);
        }
        describe();
        var control = page.toggle(state.enabled, function (on) {
            return page.rpc.call("SafariExtensionsService.UpdateGnomeWebEnabled", page.T.BoolValue, page.T.GnomeWebState, { value: on })
                .then(function (now) {
                    show(now);
                    if (now.enabled !== on) throw new Error("GNOME Web could not be switched " + (on ? "on" : "off"));
                });
        }, "GNOME Web");
        var input = control.querySelector("input");
        if (!state.installed) input.disabled = true;
        function show(now) {
            state.installed = now.installed;
            state.enabled = now.enabled;
            state.rulesLeftOut = now.rulesLeftOut;
            state.behind = now.behind;
            state.adblockOffByHand = now.adblockOffByHand;
            state.filtering = now.filtering;
            state.protectionOff = now.protectionOff;
            input.checked = !!now.enabled;
            describe();
        }
        var element = el("div", { class: "row", id: "gnome-web" }, [el("div", { class: "label" }, ["GNOME Web", detail, leftOut, behind]), control]);
        element.showState = show;
        return element;
    }

    window.TessivaGnomeWeb = { row: row };
})();
