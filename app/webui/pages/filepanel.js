/*
 * The settings service's file panel, for the pages that have that service. The panel
 * grants the path it gives, and only such paths may be written by the services.
 */
(function () {
    "use strict";
    var T = protobuf.roots["default"].tessiva.ui;

    // A path from the panel, starting in the folder used last; "" when cancelled. `call`
    // is the page's call, which shows a failure to the user.
    function choosePath(call, isSave, title, extensions, name) {
        return call("SettingsService.GetUserActionLastDirectory", T.EmptyValue, T.StringValue, {}).then(function (dir) {
            var folder = dir && dir.value ? dir.value.replace(/\/?$/, "/") : "";
            return call("SettingsService.SelectFile", T.SelectFileParams, T.SelectFilePath, {
                isSave: isSave, title: title, allowedExtensions: extensions, initialPath: isSave ? folder + name : folder,
            });
        }).then(function (chosen) {
            var path = chosen ? chosen.path : "";
            if (path) {
                call("SettingsService.UpdateUserActionLastDirectory", T.StringValue, T.EmptyValue, {
                    value: path.replace(/\/[^/]*$/, ""),
                });
            }
            return path;
        });
    }

    window.TessivaFilePanel = { choosePath: choosePath };
})();
