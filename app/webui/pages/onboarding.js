/* Onboarding: a few steps that end with the completion sent to the native side. */
TessivaPage.start("onboarding", function (page) {
    "use strict";
    var T = page.T, call = page.call, el = page.el, rpc = page.rpc;
    var root = document.getElementById("app");
    root.className = "onboarding";
    var step = 0;
    var state = { language: "en", recommended: [], telemetry: false, abTests: [], blockers: null, gnomeWeb: null };

    // The browser that loads the content blockers, offered only when it is installed.
    function browserStep() {
        return [el("h1", { text: "Use Tessiva in GNOME Web" }),
                el("p", { text: "Switch the content blockers on for GNOME Web. You can switch them off again in Settings → Content blockers → GNOME Web." }),
                el("div", { class: "card" }, [TessivaGnomeWeb.row(page, state.gnomeWeb)])];
    }

    var steps = [
        function () {
            return [el("h1", { text: "Welcome to Tessiva" }),
                    el("p", { text: "Tessiva blocks ads and trackers in your browser and across the system." }),
                    el("p", { class: "muted", text: "Language: " + state.language })];
        },
        function () {
            var card = el("div", { class: "card" });
            // The content blockers are filled only once protection starts, after onboarding:
            // what the user has chosen here is the filters.
            var summary = el("p", { class: "muted" });
            function summarize() {
                var on = state.recommended.filter(function (f) { return f.enabled; }).length;
                summary.textContent = page.count(on, "filter", "filters") + " of " + state.recommended.length + " on.";
            }
            state.recommended.forEach(function (f) {
                card.appendChild(el("div", { class: "row" }, [el("div", { class: "label" }, [f.title, el("small", { text: f.description })]),
                    page.toggle(f.enabled, function (on) {
                        return rpc.call("FiltersService.UpdateFilters", T.FiltersUpdate, T.OptionalError, { ids: [f.id], isEnabled: on })
                            .then(function () { f.enabled = on; summarize(); });
                    }, f.title)]));
            });
            summarize();
            return [el("h1", { text: "Choose your protection" }), card, summary];
        },
        browserStep,
        function () {
            return [el("h1", { text: "Help us improve" }),
                    el("div", { class: "card" }, [el("div", { class: "row" }, [
                        el("div", { class: "label" }, ["Send anonymous usage data", el("small", { text: "No browsing history is ever sent." })]),
                        page.toggle(state.telemetry, function (on) {
                            return rpc.call("ConsentService.UpdateAllowTelemetry", T.BoolValue, T.EmptyValue, { value: on })
                                .then(function () { state.telemetry = on; });
                        }, "Send anonymous usage data")])])];
        },
        function () {
            // Not every desktop has a panel that shows indicators: name the way that
            // always works first.
            function browser(name, how) {
                return el("div", { class: "row" }, [el("div", { class: "label" }, [name, el("small", { text: how })])]);
            }
            return [el("h1", { text: "You are protected" }),
                    el("p", { text: "Open Tessiva from your applications menu any time, or from its icon in the top bar when your desktop shows one." }),
                    el("div", { class: "card", id: "browsers" }, [
                        browser("GNOME Web", "Pages are filtered once the content blockers are switched on for GNOME Web: in the step before, or later under Settings → Content blockers → Open → Browsers."),
                        browser("Chromium", "Add Tessiva's extension: open chrome://extensions, switch on Developer mode, choose Load unpacked and pick the folder share/tessiva/webextension where Tessiva is installed. Then, in the extension's Details, switch on Allow user scripts: a site's rules then run before its own scripts."),
                    ])];
        },
    ];

    function render() {
        var dots = el("div", { class: "dots" });
        steps.forEach(function (_, i) { dots.appendChild(el("i", { class: i === step ? "on" : "" })); });
        var last = step === steps.length - 1;
        root.replaceChildren.apply(root, steps[step]().concat([dots, el("div", { class: "actions" }, [
            step > 0 ? el("button", { text: "Back", onclick: function () { step--; render(); } }) : null,
            el("button", { class: "primary", id: "next", text: last ? "Finish" : "Continue", onclick: next }),
        ])]));
        root.dataset.step = String(step);
    }

    function next() {
        if (step < steps.length - 1) {
            step++;
            rpc.call("TelemetryService.RecordEvent", T.TelemetryEvent, T.EmptyValue, {
                customEvent: { name: "onboarding_step", refName: "onboarding", actionName: String(step) },
            }).catch(function () {});
            render();
            return;
        }
        call("ConsentService.UpdateConsent", T.UserConsent, T.EmptyValue, {
            filtersIds: state.recommended.filter(function (f) { return f.enabled; }).map(function (f) { return f.id; }),
        }).then(function () {
            return call("AppUpdateService.CheckApplicationVersion", T.EmptyValue, T.EmptyValue, {});
        }).then(function () {
            return call("OnboardingService.OnboardingDidComplete", T.EmptyValue, T.EmptyValue, {});
        }).then(function (done) {
            if (!done) return;
            root.dataset.completed = "true";
            page.log("info", "onboarding completed");
        });
    }

    rpc.subscribe("OnboardingCallbackService.OnEffectiveThemeChanged", T.EffectiveThemeValue, page.applyTheme);
    // GNOME Web switched elsewhere or by hand: the row shows it.
    rpc.subscribe("OnboardingCallbackService.OnGnomeWebStateChanged", T.EmptyValue, function () {
        call("SafariExtensionsService.GetGnomeWebState", T.EmptyValue, T.GnomeWebState, {}).then(function (now) {
            if (!now) return;
            state.gnomeWeb = now;
            var row = document.getElementById("gnome-web");
            if (row && row.showState) row.showState(now);
        }, page.showError);
    });

    return Promise.all([
        call("OnboardingService.GetSystemLanguage", T.EmptyValue, T.StringValue, {}).then(function (l) {
            if (l && l.value) {
                state.language = l.value;
                document.documentElement.lang = l.value;
            }
        }),
        call("FiltersService.GetFiltersMetadata", T.EmptyValue, T.Filters, {}).then(function (m) {
            if (m) state.recommended = m.filters.slice(0, 6);
        }),
        call("SafariExtensionsService.GetSafariExtensions", T.EmptyValue, T.SafariExtensions, {}).then(function (x) {
            state.blockers = x;
        }),
        call("SafariExtensionsService.GetGnomeWebState", T.EmptyValue, T.GnomeWebState, {}).then(function (g) {
            state.gnomeWeb = g;
        }),
        call("TelemetryService.GetActiveABTests", T.EmptyValue, T.ActiveABTests, {}).then(function (t) {
            if (t) state.abTests = t.activeTests;
        }),
    ]).then(function () {
        if (!state.gnomeWeb || !state.gnomeWeb.installed) steps = steps.filter(function (s) { return s !== browserStep; });
        render();
    });
});
