// The extension's own page: says which of the advanced rules run in this browser, which
// depends on the user's "Allow user scripts" switch for the extension.
'use strict';

const allowed = userScriptsAllowed();
document.getElementById('state').textContent =
  allowed ? '"Allow user scripts" is on.' : '"Allow user scripts" is off.';
document.getElementById('what').textContent = allowed
  ? 'Every advanced rule runs: style sheets, extended CSS, scriptlets and script rules, whatever the ' +
    'page\'s Content-Security-Policy. A site seen before gets its rules before its first script.'
  : 'Script rules (rules with #%# that carry code, not a scriptlet) and the companion script do not run. ' +
    'Style sheets, extended CSS and scriptlets still run, after the page\'s first scripts. Switch on ' +
    '"Allow user scripts" in the extension\'s details on chrome://extensions for the rest.';
