/*
 * The GNOME Web switch, for the pages that have the content-blocker service (settings
 * and onboarding).
 */
(function () {
    "use strict";

    // The switch that gives GNOME Web the content blockers. `state` is the GnomeWebState
    // the native side last told; it follows every answer.
    function row(page, state) {
        var el = page.el;
        var detail = el("small", { id: "gnome-web-detail" });
        function describe() {
            detail.textContent = !state.installed ? "GNOME Web is not installed."
                : state.enabled ? "GNOME Web filters pages with the content blockers."
                : "GNOME Web does not use the content blockers yet.";
        }
        describe();
        var control = page.toggle(state.enabled, function (on) {
            return page.rpc.call("SafariExtensionsService.UpdateGnomeWebEnabled", page.T.BoolValue, page.T.GnomeWebState, { value: on })
                .then(function (now) {
                    state.installed = now.installed;
                    state.enabled = now.enabled;
                    describe();
                    if (now.enabled !== on) throw new Error("GNOME Web could not be switched " + (on ? "on" : "off"));
                });
        }, "GNOME Web");
        if (!state.installed) control.querySelector("input").disabled = true;
        return el("div", { class: "row", id: "gnome-web" }, [el("div", { class: "label" }, ["GNOME Web", detail]), control]);
    }

    window.TessivaGnomeWeb = { row: row };
})();
