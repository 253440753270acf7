/*
 * The settings window: general settings, filters by group with custom filters, user
 * rules (the editor opens as a child window), advanced blocking with the URL filter,
 * the content blockers, support, and about. Sections are switched in the page; the
 * address never changes.
 */
TessivaPage.start("settings", function (page) {
    "use strict";
    var T = page.T, call = page.call, el = page.el, toggle = page.toggle, rpc = page.rpc;
    var content = document.getElementById("content");
    var nav = document.getElementById("nav");
    var sections = {};
    var current = null;
    var data = { settings: null, userRules: [], urlFilter: null, extensions: null, editorStatus: "", notice: "" };

    function section(id, title, render) {
        sections[id] = { title: title, render: render };
        nav.appendChild(el("button", { text: title, "data-section": id, onclick: function () { show(id); } }));
    }

    function show(id) {
        if (!sections[id]) return;
        current = id;
        Array.from(nav.children).forEach(function (b) { b.classList.toggle("selected", b.dataset.section === id); });
        content.dataset.section = id;
        var body = el("div");
        content.replaceChildren(el("h1", { text: sections[id].title }), body);
        if (data.notice) body.appendChild(el("p", { class: "badge bad", text: data.notice }));
        return Promise.resolve(sections[id].render(body)).catch(page.showError);
    }

    function refresh() {
        if (current) return show(current);
    }

    function row(label, detail, control) {
        return el("div", { class: "row" }, [el("div", { class: "label" }, [label, detail ? el("small", { text: detail }) : null]), control]);
    }

    // A list whose includes could not be fetched at its last download says which, and why.
    function withProblem(entry, filter) {
        if (filter.problem) {
            entry.firstChild.appendChild(el("small", { class: "filter-problem",
                text: "Not all of this list could be fetched: " + filter.problem }));
        }
        return entry;
    }

    function settingToggle(field, method, label, detail) {
        return row(label, detail, toggle(data.settings[field], function (on) {
            return rpc.call(method, T.BoolValue, T.EmptyValue, { value: on }).then(function () { data.settings[field] = on; });
        }, label));
    }

    function loadSettings() {
        return call("SettingsService.GetSettings", T.EmptyValue, T.Settings, {}).then(function (s) {
            if (s) data.settings = s;
        });
    }

    // ---- General ----
    section("general", "General", function (body) {
        return loadSettings().then(function () {
            if (!data.settings) return;
            var s = data.settings;
            var card = el("div", { class: "card" }, [
                settingToggle("launchOnStartup", "SettingsService.UpdateLaunchOnStartup", "Launch at login"),
                settingToggle("showInMenuBar", "SettingsService.UpdateShowInMenuBar", "Show in the menu bar"),
                settingToggle("autoFiltersUpdate", "SettingsService.UpdateAutoFiltersUpdate", "Update filters automatically"),
                settingToggle("hardwareAcceleration", "SettingsService.UpdateHardwareAcceleration", "Hardware acceleration",
                              "Takes effect after a restart"),
                settingToggle("showSafariToolbarBadge", "SettingsService.UpdateShowSafariToolbarBadge",
                              "Show the blocked count on the toolbar button"),
                settingToggle("debugLogging", "SettingsService.UpdateDebugLogging", "Debug logging"),
                settingToggle("experimentalSystemWideProtectionEnabled",
                              "SettingsService.UpdateExperimentalSystemWideProtectionEnabled",
                              "System-wide protection (experimental)"),
                row("Send anonymous usage data", null, toggle(s.allowTelemetry, function (on) {
                    return rpc.call("ConsentService.UpdateAllowTelemetry", T.BoolValue, T.EmptyValue, { value: on });
                }, "Send anonymous usage data")),
                row("Theme", null, select([["System", T.Theme.Theme_system], ["Light", T.Theme.Theme_light],
                                           ["Dark", T.Theme.Theme_dark]], s.theme, function (value) {
                    return call("SettingsService.UpdateTheme", T.UpdateThemeMessage, T.EmptyValue, { theme: value });
                })),
                row("When quitting", null, select([["Ask", T.QuitReaction.QuitReaction_ask],
                                                   ["Quit", T.QuitReaction.QuitReaction_quit],
                                                   ["Keep running", T.QuitReaction.QuitReaction_keepRunning]],
                                                  s.quitReaction, function (value) {
                    return call("SettingsService.UpdateQuitReaction", T.UpdateQuitReactionMessage, T.EmptyValue, { reaction: value });
                })),
            ]);
            body.appendChild(card);
            if (!s.loginItemEnabled) {
                body.appendChild(el("p", { class: "muted" }, ["Tessiva is not allowed to start at login. ",
                    el("button", { class: "link", text: "Open login items", onclick: function () {
                        call("SystemService.OpenLoginItemsSettings", T.EmptyValue, T.EmptyValue, {});
                    } })]));
            }
            body.appendChild(healthCards());
            body.appendChild(el("h2", { text: "Settings file" }));
            body.appendChild(el("div", { class: "actions" }, [
                el("button", { text: "Export settings…", onclick: exportSettings }),
                el("button", { text: "Import settings…", onclick: importSettings }),
                el("button", { class: "danger", text: "Reset settings", onclick: function () {
                    call("SettingsService.ResetSettings", T.EmptyValue, T.Settings, {}).then(function (reset) {
                        if (reset) data.settings = reset;
                        refresh();
                    });
                } }),
                el("button", { text: "Reset statistics", onclick: function () {
                    call("SettingsService.ResetStatistics", T.EmptyValue, T.EmptyValue, {});
                } }),
            ]));
            body.appendChild(el("div", { id: "import-status" }));
        });
    });

    function select(options, value, onChange) {
        var node = el("select");
        options.forEach(function (o) {
            var option = el("option", { value: String(o[1]), text: o[0] });
            if (o[1] === value) option.selected = true;
            node.appendChild(option);
        });
        node.addEventListener("change", function () { onChange(Number(node.value)); });
        return node;
    }

    function healthCards() {
        var holder = el("div");
        if (!data.settings.lastUpdateMoreSevenDays) return holder;
        call("SettingsService.GetHealthCheckDismissedCards", T.EmptyValue, T.StringValueArray, {}).then(function (d) {
            var dismissed = d ? d.value : [];
            if (dismissed.indexOf("filters_outdated") >= 0) return;
            holder.appendChild(el("div", { class: "card" }, [row("Filters were last updated more than a week ago", null,
                el("button", { text: "Dismiss", onclick: function () {
                    call("SettingsService.UpdateHealthCheckDismissedCards", T.StringValueArray, T.EmptyValue, {
                        value: dismissed.concat(["filters_outdated"]),
                    }).then(function () { holder.replaceChildren(); });
                } }))]));
        });
        return holder;
    }

    function exportSettings() {
        TessivaFilePanel.choosePath(call, true, "Export settings", "json", "tessiva-settings.json").then(function (path) {
            if (!path) return;
            return call("SettingsService.ExportSettings", T.Path, T.OptionalError, { path: path }).then(function (r) {
                if (r) setStatus("import-status", "Settings exported to " + path);
            });
        });
    }

    function importSettings() {
        TessivaFilePanel.choosePath(call, false, "Import settings", "json", "").then(function (path) {
            if (!path) return;
            setStatus("import-status", "Reading " + path + "…");
            return call("SettingsService.ImportSettings", T.Path, T.EmptyValue, { path: path });
        });
    }

    function setStatus(id, text) {
        var node = document.getElementById(id);
        if (node) node.textContent = text;
    }

    // What an import reports: a question when the file enables annoyance filters the user
    // has not agreed to (the import waits for the answer), else how it ended. A file that
    // needs no answer is imported as soon as it is read.
    var importAnswer = null;  // the user's answer to the pending question, if any
    function importOutcome(status) {
        var holder = document.getElementById("import-status");
        if (!holder) return;
        var answered = importAnswer;
        importAnswer = null;
        var asked = status.filtersIds || [];
        if (!status.success && asked.length) {
            var answer = function (mode) {
                return function () {
                    importAnswer = mode;
                    holder.replaceChildren(el("p", { text: mode === T.ImportMode.ImportMode_cancel ? "Cancelling…" : "Importing…" }));
                    call("SettingsService.ImportSettingsConfirm", T.ImportSettingsConfirmation, T.EmptyValue, { mode: mode });
                };
            };
            holder.replaceChildren(el("div", { class: "card", id: "import-question" }, [
                el("p", { text: "Import these settings? They enable " + (asked.length === 1 ? "one filter that needs" : asked.length + " filters that need") + " your consent." }),
                el("div", { class: "actions" }, [
                    el("button", { class: "primary", text: "Import all", onclick: answer(T.ImportMode.ImportMode_full) }),
                    el("button", { text: "Without annoyance filters", onclick: answer(T.ImportMode.ImportMode_withoutAnnoyance) }),
                    el("button", { text: "Cancel", onclick: answer(T.ImportMode.ImportMode_cancel) }),
                ]),
            ]));
            return;
        }
        if (!status.success) {
            holder.replaceChildren(el("p", { class: "badge bad", text: "The settings file could not be imported" }));
            return;
        }
        if (status.leftOut && status.leftOut.length) {
            holder.replaceChildren(el("div", { class: "card", id: "import-left-out" }, [
                el("p", { text: "Settings imported without " + (status.leftOut.length === 1 ? "one item" : status.leftOut.length + " items") + ":" }),
                el("ul", {}, status.leftOut.map(function (item) { return el("li", { text: item }); })),
            ]));
            return;
        }
        holder.replaceChildren(el("p", { id: "import-done",
            text: answered === T.ImportMode.ImportMode_cancel ? "Import cancelled" : "Settings imported" }));
    }

    // ---- Filters ----
    section("filters", "Filters", function (body) {
        return Promise.all([
            call("FiltersService.GetFiltersIndex", T.EmptyValue, T.FiltersIndex, {}),
            call("FiltersService.GetFiltersMetadata", T.EmptyValue, T.Filters, {}),
            call("FiltersService.GetEnabledFiltersIds", T.EmptyValue, T.FiltersEnabledIds, {}),
        ]).then(function (r) {
            var index = r[0], metadata = r[1], enabled = new Set(r[2] ? r[2].ids : []);
            if (!index || !metadata) return;
            var byId = new Map(metadata.filters.map(function (f) { return [f.id, f]; }));
            if (metadata.databaseProblem) {
                body.appendChild(el("p", { class: "badge bad", id: "database-problem",
                    text: "The filter database could not be opened (" + metadata.databaseProblem + "). " +
                          "Your filters and rules are kept as they were; free some disk space if it is full, then restart Tessiva." }));
            }
            body.appendChild(el("div", { class: "actions" }, [
                el("button", { text: "Update filters", onclick: function () {
                    call("FiltersService.RequestFiltersUpdate", T.EmptyValue, T.EmptyValue, {});
                } }),
                el("button", { class: "link", text: "Show update status in the menu bar", onclick: function () {
                    call("SystemService.RequestOpenSettingsPage", T.StringValue, T.EmptyValue, { value: "tray_updates" });
                } }),
            ]));
            body.appendChild(row("Enable language-specific filters automatically", null,
                toggle(metadata.languageSpecific, function (on) {
                    return rpc.call("FiltersService.UpdateLanguageSpecific", T.BoolValue, T.EmptyValue, { value: on });
                }, "Language-specific filters")));
            // The health check wants every recommended ad-blocking filter on.
            var adBlocking = index.definedGroups ? index.definedGroups.adBlocking : undefined;
            var recommended = new Set(((index.recommendedFiltersIdsByGroupDict || {})[adBlocking] || { ids: [] }).ids);
            var missing = Array.from(recommended).filter(function (id) { return !enabled.has(id) && byId.has(id); });
            if (missing.length) {
                body.appendChild(el("p", { class: "badge bad", id: "recommended-off",
                    text: "Protection needs your attention: switch on the recommended ad-blocking " +
                          (missing.length === 1 ? "filter" : "filters") + " marked below." }));
            }
            var groups = index.groups.slice().sort(function (a, b) { return a.displayNumber - b.displayNumber; });
            groups.forEach(function (group) {
                if (group.groupId === index.customGroupId) return;
                var ids = (index.filtersByGroups[group.groupId] || { ids: [] }).ids;
                var card = el("div", { class: "card filter-group", "data-group": String(group.groupId) });
                ids.forEach(function (id) {
                    var f = byId.get(id);
                    if (!f) return;
                    var entry = row(f.title, f.description, toggle(enabled.has(id), function (on) {
                        return rpc.call("FiltersService.UpdateFilters", T.FiltersUpdate, T.OptionalError, { ids: [id], isEnabled: on });
                    }, f.title));
                    entry.dataset.filterId = String(id);
                    withProblem(entry, f);
                    if (recommended.has(id) && !enabled.has(id)) {
                        entry.firstChild.appendChild(el("span", { class: "badge bad", text: "Recommended" }));
                    }
                    card.appendChild(entry);
                });
                if (!card.childElementCount) return;  // a group without filters shows nothing
                body.appendChild(el("h3", { text: group.groupName }));
                body.appendChild(card);
            });
            body.appendChild(el("h2", { text: "Custom filters" }));
            body.appendChild(customFilters(metadata.customFilters, enabled));
        });
    });

    function customFilters(list, enabled) {
        var holder = el("div");
        var card = el("div", { class: "card" });
        list.forEach(function (f) {
            var title = el("input", { type: "text", value: f.title, "aria-label": "Title" });
            card.appendChild(withProblem(row(el("span", { text: f.title }), f.homepage || f.description, el("div", { class: "actions" }, [
                toggle(enabled.has(f.id), function (on) {
                    return rpc.call("FiltersService.UpdateFilters", T.FiltersUpdate, T.OptionalError, { ids: [f.id], isEnabled: on });
                }, f.title),
                title,
                el("button", { text: "Rename", onclick: function () {
                    call("FiltersService.UpdateCustomFilter", T.CustomFilterUpdateRequest, T.OptionalError, {
                        filterId: f.id, title: title.value.trim(), isTrusted: f.trusted,
                    }).then(function (r) { if (r) refresh(); });
                } }),
                el("button", { class: "danger", text: "Delete", onclick: function () {
                    call("FiltersService.DeleteCustomFilters", T.CustomFiltersToDelete, T.OptionalError, { filtersIds: [f.id] })
                        .then(function (r) { if (r) refresh(); });
                } }),
            ])), f));
        });
        if (!list.length) card.appendChild(el("p", { class: "muted", text: "No custom filters yet." }));
        var url = el("input", { type: "text", id: "custom-url", placeholder: "Address or path of a filter list", size: "40" });
        url.value = data.pendingSubscription || "";
        var found = el("div");
        holder.appendChild(card);
        holder.appendChild(el("div", { class: "actions" }, [url, el("button", { text: "Check", onclick: function () {
            call("FiltersService.CheckCustomFilter", T.Path, T.FilterOrError, { path: url.value.trim() }).then(function (r) {
                if (!r) return;
                if (!r.filter) {
                    found.replaceChildren(el("p", { class: "badge bad", text: "This is not a filter list" }));
                    return;
                }
                var trusted = el("input", { type: "checkbox", "aria-label": "Trusted" });
                found.replaceChildren(el("div", { class: "card" }, [
                    row(r.filter.title || url.value, page.count(r.filter.rulesCount || 0, "rule", "rules"), el("div", { class: "actions" }, [
                        el("label", {}, [trusted, " Trusted"]),
                        el("button", { class: "primary", text: "Add", onclick: function () {
                            call("FiltersService.ConfirmAddCustomFilter", T.CustomFilterToAdd, T.OptionalError, {
                                url: url.value.trim(), title: r.filter.title, trusted: trusted.checked,
                            }).then(function (ok) {
                                if (!ok) return;
                                data.pendingSubscription = "";
                                refresh();
                            });
                        } }),
                    ])),
                ]));
            });
        } })]));
        holder.appendChild(found);
        return holder;
    }

    // ---- User rules ----
    section("userrules", "User rules", function (body) {
        return call("UserRulesService.GetUserRules", T.EmptyValue, T.UserRules, {}).then(function (rules) {
            if (rules) data.userRules = rules.rules;
            var all = data.userRules, enabled = all.filter(function (r) { return r.enabled; }).length;
            body.appendChild(el("p", { id: "user-rules-count",
                text: all.length ? page.count(all.length, "rule", "rules") + ", " + enabled + " enabled"
                                 : "No user rules yet. Rules you add in the editor apply on top of the filters." }));
            // A glimpse of the first rules; the editor holds them all.
            if (all.length) {
                var list = el("ul", { class: "card" });
                all.slice(0, 8).forEach(function (r) { list.appendChild(el("li", { text: r.rule })); });
                if (all.length > 8) list.appendChild(el("li", { class: "muted", text: "and " + (all.length - 8) + " more" }));
                body.appendChild(list);
            }
            body.appendChild(el("div", { class: "actions" }, [el("button", { class: "primary", id: "open-editor", text: "Open editor",
                onclick: function () { call("InternalService.OpenUserRulesWindow", T.EmptyValue, T.EmptyValue, {}); } })]));
            body.appendChild(el("p", { class: "muted", id: "editor-status", text: data.editorStatus }));
        });
    });

    // ---- Advanced blocking ----
    section("advanced", "Advanced blocking", function (body) {
        var card = el("div", { class: "card" });
        body.appendChild(card);
        function entry(label, detail, read, write) {
            var holder = el("div");
            card.appendChild(holder);
            return read.then(function (v) {
                holder.replaceWith(row(label, detail, toggle(v && v.value, write, label)));
            });
        }
        var reads = [
            entry("Advanced rules", "Scripts and styles that content blockers cannot express",
                  call("AdvancedBlockingService.GetAdvancedRules", T.EmptyValue, T.BoolValue, {}), function (on) {
                return rpc.call("AdvancedBlockingService.UpdateAdvancedRules", T.BoolValue, T.EmptyValue, { value: on });
            }),
            entry("Tessiva Extra", "Fixes for sites that circumvent blocking",
                  call("AdvancedBlockingService.GetBrakvelExtra", T.EmptyValue, T.BoolValue, {}), function (on) {
                return rpc.call("AdvancedBlockingService.UpdateBrakvelExtra", T.BoolValue, T.EmptyValue, { value: on });
            }),
            entry("Real-time filter updates", null,
                  call("AdvancedBlockingService.GetRealTimeFiltersUpdate", T.EmptyValue, T.BoolValue, {}), function (on) {
                return rpc.call("AdvancedBlockingService.UpdateRealTimeFiltersUpdate", T.BoolValue, T.EmptyValue, { value: on });
            }),
            entry("Mail privacy protection", null,
                  call("AdvancedBlockingService.GetMailProtection", T.EmptyValue, T.BoolValue, {}), function (on) {
                return rpc.call("AdvancedBlockingService.UpdateMailProtection", T.BoolValue, T.EmptyValue, { value: on });
            }),
        ];
        var filter = el("div", { id: "url-filter" });
        body.appendChild(el("h2", { text: "System-wide URL filter" }));
        body.appendChild(filter);
        reads.push(call("AdvancedBlockingService.GetURLFilterState", T.EmptyValue, T.URLFilterState, {}).then(function (s) {
            if (s) data.urlFilter = s;
            renderURLFilter();
        }));
        reads.push(call("AdvancedBlockingService.GetURLFilterSeen", T.EmptyValue, T.BoolValue, {}).then(function (seen) {
            if (seen && !seen.value) call("AdvancedBlockingService.UpdateURLFilterSeen", T.BoolValue, T.EmptyValue, { value: true });
        }));
        return Promise.all(reads);
    });

    function renderURLFilter() {
        var holder = document.getElementById("url-filter");
        var s = data.urlFilter;
        if (!holder || !s) return;
        var statusText = {};
        statusText[T.URLFilterStatus.URLFilterStatus_running] = "Running";
        statusText[T.URLFilterStatus.URLFilterStatus_loading] = "Loading";
        statusText[T.URLFilterStatus.URLFilterStatus_error] = "Error";
        statusText[T.URLFilterStatus.URLFilterStatus_dns_error] = "Blocked by the DNS settings";
        var info = s.info || {};
        holder.replaceChildren(el("div", { class: "card" }, [
            // A filter nobody switched on is off, not loading: it waits for no start.
            row("URL filter", (!s.enabled && !s.userIntentEnabled ? "Off" : statusText[s.status] || "Unknown") +
                (s.isInstalled ? "" : " · not installed") +
                (info.rulesCount != null ? " · " + page.count(info.rulesCount, "rule", "rules") : ""),
                toggle(s.enabled, function (on) {
                    return rpc.call("AdvancedBlockingService.SetURLFilterEnabled", T.BoolValue, T.OptionalError, { value: on });
                }, "URL filter")),
            row("Protection level", null, select([["Essential", T.URLFilterProtectionLevel.URLFilterProtectionLevel_essential],
                                                  ["Safe", T.URLFilterProtectionLevel.URLFilterProtectionLevel_safe],
                                                  ["Family", T.URLFilterProtectionLevel.URLFilterProtectionLevel_family]],
                                                 s.protectionLevel, function (level) {
                return call("AdvancedBlockingService.RequestUpdateURLFilterProtectionLevel", T.URLFilterProtectionLevelUpdate,
                            T.OptionalError, { protectionLevel: level });
            })),
            el("div", { class: "actions" }, [
                s.status === T.URLFilterStatus.URLFilterStatus_error || s.status === T.URLFilterStatus.URLFilterStatus_dns_error
                    ? el("button", { text: "Retry", onclick: function () {
                        call("AdvancedBlockingService.RetryURLFilter", T.EmptyValue, T.EmptyValue, {});
                    } }) : null,
                el("button", { text: "Clear cache", onclick: function () {
                    call("AdvancedBlockingService.ResetURLFilterCache", T.EmptyValue, T.OptionalError, {});
                } }),
                el("button", { class: "danger", text: "Remove URL filter", onclick: function () {
                    call("AdvancedBlockingService.RemoveURLFilter", T.EmptyValue, T.OptionalError, {});
                } }),
            ]),
        ]));
    }

    // ---- Content blockers ----
    var blockerNames = [["general", "General"], ["privacy", "Privacy"], ["social", "Social"], ["security", "Security"],
                        ["other", "Other"], ["custom", "Custom"], ["brakvelForSafari", "Advanced blocking"]];
    section("blockers", "Content blockers", function (body) {
        return Promise.all([
            call("SafariExtensionsService.GetSafariExtensions", T.EmptyValue, T.SafariExtensions, {}),
            call("SettingsService.GetContentBlockersRulesLimit", T.EmptyValue, T.Int32Value, {}),
            call("FiltersService.GetFiltersGroupedByExtensions", T.EmptyValue, T.FiltersGroupedByExtensions, {}),
            call("SafariExtensionsService.GetGnomeWebState", T.EmptyValue, T.GnomeWebState, {}),
        ]).then(function (r) {
            if (r[0]) data.extensions = r[0];
            var limit = r[1] ? r[1].value : 0, grouped = r[2] || {};
            if (limit > 0) body.appendChild(el("p", { class: "muted", text: "Each content blocker holds up to " + limit + " rules." }));
            var card = el("div", { class: "card", id: "blocker-list" });
            blockerNames.forEach(function (b) {
                var x = (data.extensions && data.extensions[b[0]]) || {};
                var filters = grouped[b[0]] ? grouped[b[0]].length : 0;
                var ok = x.isConsideredEnabled;
                // One filter rule can become several blocker rules: the two counts are told apart.
                var enabled = x.rulesEnabled || 0, total = x.rulesTotal || 0;
                var entry = row(b[1], page.count(enabled, "rule", "rules") +
                                (total && total !== enabled ? " from " + page.count(total, "filter rule", "filter rules") : "") +
                                (b[0] in grouped ? " · " + page.count(filters, "filter", "filters") : ""),
                    el("div", { class: "actions" }, [
                        el("span", { class: "badge " + (ok ? "ok" : "bad"), text: ok ? "On" : "Off" }),
                        el("button", { text: "Open", "aria-label": "Open " + b[1], onclick: function () {
                            call("SafariExtensionsService.OpenSafariExtensionPreferences", T.OptionalStringValue,
                                 T.OptionalError, { value: x.id });
                        } }),
                    ]));
                // A rule WebKit is stuck on holds the blocker's compile: the wait, and the rules left out for it.
                if (x.notice) entry.firstChild.appendChild(el("small", { class: "blocker-notice", text: x.notice }));
                entry.dataset.blocker = b[0];
                card.appendChild(entry);
            });
            body.appendChild(card);
            // GNOME Web loads the blockers switched on here, joined into one list.
            body.appendChild(el("h3", { text: "Browsers" }));
            body.appendChild(el("div", { class: "card", id: "browsers" }, [TessivaGnomeWeb.row(page, r[3] || { installed: false, enabled: false })]));
            body.appendChild(el("div", { class: "actions" }, [el("button", { text: "Reload content blockers", onclick: function () {
                call("SafariExtensionsService.RequestReloadContentBlockers", T.EmptyValue, T.EmptyValue, {});
            } })]));
        });
    });

    // ---- Support ----
    section("support", "Support", function (body) {
        var email = el("input", { type: "email", placeholder: "Your e-mail address", size: "40" });
        var message = el("textarea", { rows: "6", placeholder: "What happened?" });
        var logs = el("input", { type: "checkbox" });
        var status = el("p", { class: "muted" });
        if (data.settings && !data.settings.reportProblemLabelShown) {
            call("SettingsService.UpdateReportProblemLabelShown", T.BoolValue, T.EmptyValue, { value: true });
        }
        body.appendChild(el("div", { class: "card" }, [
            el("p", {}, [email]), el("p", {}, [message]), el("p", {}, [el("label", {}, [logs, " Attach the logs"])]),
            el("div", { class: "actions" }, [el("button", { class: "primary", text: "Send", onclick: function () {
                call("SettingsService.SendFeedbackMessage", T.SupportMessage, T.OptionalError, {
                    email: email.value.trim(), message: message.value, addLogs: logs.checked,
                    theme: document.body.dataset.theme || "light",
                }).then(function (r) { if (r) status.textContent = "Thank you, your message was sent."; });
            } })]),
            status,
        ]));
        body.appendChild(el("div", { class: "actions" }, [
            el("button", { text: "Report an issue", onclick: function () {
                call("InternalService.reportAnIssue", T.EmptyValue, T.EmptyValue, {});
            } }),
            el("button", { text: "Diagnostics", onclick: function () {
                call("InternalService.OpenDiagnosticsWindow", T.EmptyValue, T.EmptyValue, {});
            } }),
            el("button", { text: "Export logs…", onclick: function () {
                TessivaFilePanel.choosePath(call, true, "Export logs", "zip", "tessiva-logs.zip").then(function (path) {
                    if (!path) return;
                    call("SettingsService.ExportLogs", T.Path, T.OptionalError, { path: path }).then(function (r) {
                        if (r) call("InternalService.ShowInFinder", T.Path, T.EmptyValue, { path: path });
                    });
                });
            } }),
        ]));
    });

    // ---- About ----
    section("about", "About", function (body) {
        return call("AppInfoService.GetAbout", T.EmptyValue, T.AppInfo, {}).then(function (info) {
            if (!info) return;
            body.appendChild(el("p", { id: "version", text: "Tessiva " + info.version }));
            var update = el("div", { class: "actions" }, [
                el("button", { text: "Check for updates", onclick: function () {
                    call("AppUpdateService.CheckApplicationVersion", T.EmptyValue, T.EmptyValue, {});
                } }),
                el("button", { class: "primary" + (info.updateAvailable ? "" : " hidden"), id: "install-update",
                               text: "Install update", onclick: function () {
                    call("AppUpdateService.RequestApplicationUpdate", T.EmptyValue, T.EmptyValue, {});
                } }),
            ]);
            body.appendChild(update);
            body.appendChild(el("p", { class: "muted", id: "update-status" }));
            body.appendChild(el("h2", { text: "Components" }));
            var list = el("div", { class: "card" });
            info.dependencies.forEach(function (d) { list.appendChild(row(d.name, null, el("span", { class: "muted", text: d.version }))); });
            body.appendChild(list);
        });
    });

    // ---- Pushes ----
    rpc.subscribe("SettingsCallbackService.OnEffectiveThemeChanged", T.EffectiveThemeValue, page.applyTheme);
    // The popup's "Protection needs your attention. Fix it" asks for the protection
    // page: the filters, where the recommended filters that are off are marked.
    var pageAliases = { safari_protection: "filters" };
    rpc.subscribe("SettingsCallbackService.OnSettingsPageRequested", T.StringValue, function (m) {
        var id = pageAliases[m.value] || m.value;
        show(sections[id] ? id : "general");
    });
    rpc.subscribe("SettingsCallbackService.OnWindowDidBecomeMain", T.EmptyValue, function () {
        // Back from a blocker's own window, whose switch may have turned it off.
        if (current === "general" || current === "userrules" || current === "blockers") refresh();
    });
    rpc.subscribe("SettingsCallbackService.OnSettingsWindowOpened", T.EmptyValue, function () {
        loadSettings().then(refresh);
    });
    rpc.subscribe("SettingsCallbackService.OnLoginItemStateChange", T.BoolValue, function (m) {
        if (data.settings) data.settings.loginItemEnabled = m.value;
        if (current === "general") refresh();
    });
    rpc.subscribe("SettingsCallbackService.OnHardwareAccelerationChange", T.BoolValue, function (m) {
        if (data.settings) data.settings.hardwareAcceleration = m.value;
        data.notice = "Hardware acceleration changed: restart Tessiva to apply it.";
        var restart = el("button", { text: "Restart now", onclick: function () {
            call("SettingsService.ForceRestartOnHardwareAccelerationImport", T.EmptyValue, T.EmptyValue, {});
        } });
        refresh();
        content.appendChild(restart);
    });
    rpc.subscribe("SettingsCallbackService.OnImportStateChange", T.ImportStatus, function (m) {
        if (current !== "general") show("general").then(function () { importOutcome(m); });
        else importOutcome(m);
    });
    rpc.subscribe("SettingsCallbackService.OnApplicationVersionStatusResolved", T.BoolValue, function (m) {
        var button = document.getElementById("install-update");
        if (button) button.classList.toggle("hidden", !m.value);
        var status = document.getElementById("update-status");
        if (status) status.textContent = m.value ? "A new version is available"
                                                 : "Tessiva is updated with the system's packages";
    });
    rpc.subscribe("SettingsCallbackService.OnSafariExtensionUpdate", T.SafariExtensionUpdate, function () {
        if (current === "blockers") refresh();
    });
    rpc.subscribe("SettingsCallbackService.OnURLFilterStateChanged", T.URLFilterState, function (m) {
        data.urlFilter = m;
        renderURLFilter();
    });
    rpc.subscribe("SettingsCallbackService.OnGnomeWebStateChanged", T.EmptyValue, function () {
        var gnomeWeb = document.getElementById("gnome-web");
        if (!gnomeWeb || !gnomeWeb.showState) return;
        call("SafariExtensionsService.GetGnomeWebState", T.EmptyValue, T.GnomeWebState, {}).then(gnomeWeb.showState, page.showError);
    });
    rpc.subscribe("SettingsCallbackService.OnProtectionStatusChanged", T.BoolValue, function (m) {
        data.notice = m.value ? "" : "Protection is off: nothing is blocked.";
        refresh();
    });
    rpc.subscribe("UserRulesCallbackService.onUserFilterChange", T.UserRulesCallbackState, function (m) {
        data.userRules = m.rules;
        if (current === "userrules") refresh();
    });
    rpc.subscribe("UserRulesCallbackService.onUserRulesWindowClosed", T.EmptyValue, function () {
        data.editorStatus = "The editor was closed.";
        page.log("info", "user rules editor closed");
        if (current === "userrules") refresh();
    });
    rpc.subscribe("FiltersCallbackService.OnFiltersUpdate", T.EmptyValue, function () {
        if (current === "filters") refresh();
    });
    rpc.subscribe("FiltersCallbackService.OnFiltersIndexUpdate", T.FiltersIndex, function () {
        if (current === "filters") refresh();
    });
    rpc.subscribe("FiltersCallbackService.OnCustomFiltersSubscribe", T.StringValue, function (m) {
        data.pendingSubscription = m.value;
        show("filters");
    });

    return show("general");
});
