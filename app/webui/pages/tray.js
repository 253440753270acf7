/* The tray panel: protection switch, statistics by period, update status, settings. */
TessivaPage.start("tray", function (page) {
    "use strict";
    var T = page.T, call = page.call, el = page.el;
    var periods = [
        ["Day", T.StatisticsPeriod.StatisticsPeriod_day],
        ["Week", T.StatisticsPeriod.StatisticsPeriod_week],
        ["Month", T.StatisticsPeriod.StatisticsPeriod_month],
        ["Year", T.StatisticsPeriod.StatisticsPeriod_year],
        ["All", T.StatisticsPeriod.StatisticsPeriod_all],
    ];
    var state = { settings: null, extensions: null, period: T.StatisticsPeriod.StatisticsPeriod_day };
    var $ = function (id) { return document.getElementById(id); };

    function renderProtection() {
        var on = !!(state.settings && state.settings.enabled);
        $("shield").classList.toggle("on", on);
        $("protection-title").textContent = on ? "Protection is on" : "Protection is off";
        $("protection-switch").checked = on;
        renderBlockers();
    }

    // The six content blockers, then the advanced rules the last run built; with protection
    // off nothing of it applies.
    function renderBlockers() {
        var x = state.extensions;
        if (!x || !state.settings) return;
        if (!state.settings.enabled) {
            $("blockers").textContent = "Nothing is blocked";
            return;
        }
        var blockers = ["general", "privacy", "social", "security", "other", "custom"];
        var on = blockers.filter(function (k) { return x[k] && x[k].isConsideredEnabled; }).length;
        var text = on + " of " + blockers.length + " content blockers on";
        var advanced = x.brakvelForSafari;
        if (advanced && advanced.isConsideredEnabled && advanced.rulesEnabled > 0)
            // Kept on one line when the panel wraps the text.
            text += " · " + page.count(advanced.rulesEnabled, "advanced rule", "advanced rules").replace(/ /g, "\u00a0");
        $("blockers").textContent = text;
    }

    function loadSettings() {
        return call("TraySettingsService.GetTraySettings", T.EmptyValue, T.GlobalSettings, {}).then(function (s) {
            if (!s) return;
            state.settings = s;
            renderProtection();
            $("app-update").classList.toggle("hidden", !s.newVersionAvailable);
            $("last-update").textContent = s.lastFiltersUpdateTimestampMs
                ? "Filters updated " + new Date(Number(s.lastFiltersUpdateTimestampMs)).toLocaleString()
                : "Filters not updated yet";
        });
    }

    function loadStatistics() {
        return call("TraySettingsService.GetStatistics", T.StatisticsRequest, T.StatisticsResponse, {
            period: state.period,
        }).then(function (reply) {
            var stats = (reply && reply.statistics) || {};
            $("ads-blocked").textContent = String(stats.adsBlocked || 0);
            $("trackers-blocked").textContent = String(stats.privacyBlocked || 0);
        });
    }

    function loadBlockers() {
        return call("SafariExtensionsService.GetSafariExtensions", T.EmptyValue, T.SafariExtensions, {}).then(function (x) {
            if (!x) return;
            state.extensions = x;
            renderBlockers();
        });
    }

    $("protection-switch").addEventListener("change", function (event) {
        var wanted = event.target.checked;
        var next = T.GlobalSettings.fromObject(T.GlobalSettings.toObject(state.settings || new T.GlobalSettings()));
        next.enabled = wanted;
        call("TraySettingsService.UpdateTraySettings", T.GlobalSettings, T.EmptyValue, next).then(function (r) {
            if (r) state.settings = next;
            renderProtection();
            page.log("info", "protection " + (state.settings && state.settings.enabled ? "on" : "off"));
        });
    });

    var periodButtons = $("periods");
    periods.forEach(function (p) {
        periodButtons.appendChild(el("button", {
            text: p[0],
            "data-period": String(p[1]),
            onclick: function () {
                state.period = p[1];
                Array.from(periodButtons.children).forEach(function (b) {
                    b.classList.toggle("selected", b.dataset.period === String(p[1]));
                });
                loadStatistics();
            },
        }));
    });
    periodButtons.firstChild.classList.add("selected");

    $("update-filters").addEventListener("click", function () {
        $("update-status").textContent = "Checking for filter updates…";
        call("FiltersService.RequestFiltersUpdate", T.EmptyValue, T.EmptyValue, {});
    });
    $("check-app").addEventListener("click", function () {
        call("AppUpdateService.CheckApplicationVersion", T.EmptyValue, T.EmptyValue, {});
    });
    $("app-update").addEventListener("click", function () {
        call("AppUpdateService.RequestApplicationUpdate", T.EmptyValue, T.EmptyValue, {});
    });
    $("open-settings").addEventListener("click", function () {
        call("InternalService.OpenSettingsWindow", T.EmptyValue, T.EmptyValue, {});
    });

    var rpc = page.rpc;
    rpc.subscribe("TrayCallbackService.OnEffectiveThemeChanged", T.EffectiveThemeValue, page.applyTheme);
    rpc.subscribe("TrayCallbackService.OnTrayWindowVisibilityChange", T.BoolValue, function (m) {
        if (m.value) {
            loadSettings();
            loadStatistics();
            loadBlockers();
        }
    });
    rpc.subscribe("TrayCallbackService.OnFilterStatusResolved", T.FiltersStatus, function (m) {
        var updated = m.status.filter(function (s) { return s.success; }).length;
        var failed = m.status.length - updated;
        var text = updated ? page.count(updated, "filter", "filters") + " updated" : "Filters are up to date";
        if (failed) text = updated ? text + " · " + failed + " could not be updated"
                                   : page.count(failed, "filter", "filters") + " could not be updated";
        $("update-status").textContent = m.error ? "Filters could not be updated" : text;
    });
    rpc.subscribe("TrayCallbackService.OnApplicationVersionStatusResolved", T.BoolValue, function (m) {
        $("app-update").classList.toggle("hidden", !m.value);
        $("update-status").textContent = m.value ? "A new version is available" : "Tessiva is updated with the system's packages";
    });
    rpc.subscribe("TrayCallbackService.OnLoginItemStateChange", T.BoolValue, function (m) {
        $("login-item").classList.toggle("hidden", m.value);
    });
    rpc.subscribe("TrayCallbackService.OnSafariExtensionUpdate", T.SafariExtensionUpdate, function () {
        loadBlockers();
    });
    rpc.subscribe("TrayCallbackService.OnTrayPageRequested", T.StringValue, function (m) {
        if (m.value === "tray_updates") $("update-filters").focus();
    });

    return Promise.all([loadSettings(), loadStatistics(), loadBlockers()]);
});
