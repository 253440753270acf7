// The extension's own page: says which of the advanced rules run in this browser, which
// depends on the user's "Allow user scripts" switch for the extension. The browser tells
// no one when the switch changes, so the page looks again whenever it is shown or
// focused (the switch is on another page).
'use strict';

const ON = '"Allow user scripts" is on.';
const FAILED = '"Allow user scripts" is on, but the browser did not take every site\'s rules: ';
const REGISTERING = '"Allow user scripts" is on; every site\'s rules are being registered with the browser.';

// The page shown is of the last look, whatever order the worker's answers come in.
let looks = 0;

// The worker answers once it has registered them, or says why the browser did not
// take them. A worker the browser stopped before it answered (a long registration on
// a busy machine) is asked again: the message starts the next one, which registers.
const WORKER_ASKS = 5;
const askWorker = (look, state, asked) => {
  chrome.runtime.sendMessage({ name: 'userScriptsAllowed' }).then((answer) => {
    if (look !== looks || !answer) return;
    if (answer.inStep) state.textContent = ON;
    else if (typeof answer.error === 'string') state.textContent = FAILED + answer.error;
  }, () => {
    if (look === looks && asked + 1 < WORKER_ASKS) askWorker(look, state, asked + 1);
  });
};

const showUserScriptsState = () => {
  const allowed = userScriptsAllowed();
  const look = ++looks;
  const state = document.getElementById('state');
  // The worker registers the sites' rules at once; until it answers that they are in, a
  // page loaded now may still miss them.
  if (allowed) {
    if (state.textContent !== ON) state.textContent = REGISTERING;
    askWorker(look, state, 0);
  } else {
    state.textContent = '"Allow user scripts" is off.';
  }
  document.getElementById('what').textContent = allowed
    ? 'Every advanced rule runs: style sheets, extended CSS, scriptlets and script rules, whatever the ' +
      'page\'s Content-Security-Policy. Every site\'s rules are in the browser before any visit: scriptlets and ' +
      'script rules run before the page\'s first script, in every frame of a web address, and no script of the ' +
      'page can read or stop them, but in the frames and windows it makes itself, where it can stop them. In ' +
      'frames the page writes itself (about:blank, srcdoc) they run before the frame\'s first script too, unless ' +
      'the page\'s Content-Security-Policy forbids both inline scripts and eval: there they run after the ' +
      'frame\'s own first scripts, as in frames of no origin of their own (data:, sandboxed srcdoc). Style ' +
      'rules are the browser\'s own style sheets, which the page can neither see nor remove.'
    : 'Script rules (rules with #%# that carry code, not a scriptlet) and the companion script do not run. ' +
      'Style sheets and extended CSS still run, and the style sheets stay out of the page\'s reach. Scriptlets ' +
      'run in the page\'s own world after its first scripts: a page can read every scriptlet call and its ' +
      'arguments, and can stop them, by replacing the built-ins they use before they run. Switch on ' +
      '"Allow user scripts" in the extension\'s details on chrome://extensions for the rest.';
};

showUserScriptsState();
window.addEventListener('focus', showUserScriptsState);
document.addEventListener('visibilitychange', showUserScriptsState);
