// The product's extension in Debian's Chromium on a display of its own: the browser
// loads the bundle's extension folder, starts the bundle's extension host over native
// messaging (its manifest written by the main program's registration), and a loopback
// page gets its style sheets, extended CSS, scripts and scriptlets from the rules that
// the main application's conversion compiled. The same page in a browser without the
// extension is the control.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/main/tests/MainProgramProcess.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "extension/principal/tests/PipelineRules.h"
#include "extension/designsystem/Images.h"
#include "extension/popup/strings/PopupStrings.h"
#include "extension/webextension/tests/ChromiumPages.h"
#include "extension/webextension/tests/ChromiumProcess.h"
#include "extension/webextension/tests/LoopbackServer.h"
#include "extension/webextension/tests/PopupPlaces.h"
#include "platform/urlhandler/NativeMessagingHostRegistration.h"
#include "testsupport/FailureRecap.h"
#include "testsupport/TempDir.h"
#include "testsupport/VisibleWindow.h"
#include "testsupport/WindowGeometry.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::extension {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[maybe_unused]] const bool kRecap = tessiva::testing::recapFailuresAtTheEnd();
using tessiva::testing::ChromiumProcess;
using tessiva::testing::Page;
using tessiva::testing::allowUserScripts;
using tessiva::testing::attachServiceWorker;
using tessiva::testing::load;
using tessiva::testing::loadUnpacked;
using tessiva::testing::openPage;
using tessiva::testing::waitForLoad;
using tessiva::testing::PopupPlaces;
using tessiva::testing::Spot;
using tessiva::testing::WindowSize;

const char* kPageHtml = R"(<!doctype html><html><head><title>Loopback page</title>
<style>body{font:16px sans-serif;margin:16px} div,p{padding:8px;margin:6px;border:1px solid #888}</style></head><body>
<p id="content">The page's own content stays.</p>
<div class="advanced-ad" id="styled">Hidden by the host's style sheet</div>
<div id="text-ad">Sponsored offer</div>
<div id="upward"><section><span class="inner-ad">Hidden with its grandparent</span></section></div>
<div class="remove-me" id="removed">Removed from the page</div>
<script>window.adsEnabled = true;</script>
</body></html>)";

const std::vector<std::string> kRules{
    "localhost#$#.advanced-ad { display: none !important; }",
    "localhost#?#div:has-text(Sponsored offer)",
    "localhost#?#.inner-ad:upward(2)",
    "localhost#$?#.remove-me { remove: true; }",
    "localhost#%#window.__scriptMarker = 'set';",
    "localhost##+js(set-constant, adsEnabled, false)",
};

const char* kApplierFixture = R"html(<!doctype html><html><body>
<div id="a">Sponsored offer</div>
<div id="b"><section><span class="inner-ad">x</span></section></div>
<div id="d" data-ad-name="banner1">attr</div>
<div id="e" style="color: rgb(255, 0, 0)">red</div>
<div id="f"><p id="p1">one</p><p id="p2">two</p></div>
<div id="g"><div id="h" class="inner-ad">deep</div></div>
</body></html>)html";

// A page that records, in its first head script, at the end of its body, at
// DOMContentLoaded and at load, what a scriptlet and a script rule set and whether
// the style sheet and the extended CSS hide their elements.
const char* kFirstScriptPage = R"(<!doctype html><html><head><title>First script</title><script>
window.__seen = {};
const look = () => {
  const shown = (id) => { const e = document.getElementById(id); return e ? getComputedStyle(e).display : 'absent'; };
  return {foo: typeof window.foo === 'undefined' ? 'unset' : String(window.foo), marker: window.__marker || 'unset',
          styled: shown('styled'), extended: shown('extended')};
};
window.__seen.first = look();
document.addEventListener('DOMContentLoaded', () => { window.__seen.domContentLoaded = look(); });
window.addEventListener('load', () => { window.__seen.load = look(); });
</script></head><body>
<div class="early-ad" id="styled">Hidden by the style sheet</div>
<div id="extended">Sponsored early</div>
<script>window.__seen.bodyEnd = look();</script>
</body></html>)";

// That page with a frame it writes itself, which notes what the rules had set at its
// first script.
std::string firstScriptPageWithWrittenFrame() {
    std::string page = kFirstScriptPage;
    page.insert(page.rfind("</body>"), "<iframe id=\"written\" srcdoc=\"<script>window.__seen = "
                                       "{foo: String(window.foo), marker: String(window.__marker)};</script>\"></iframe>");
    return page;
}

const std::vector<std::string> kEarlyRules{
    "127.0.0.1#%#//scriptlet('set-constant', 'foo', 'true')",
    "127.0.0.1#%#window.__marker = 'set';",
    "127.0.0.1#$#.early-ad { display: none !important; }",
    "127.0.0.1#?#div:has-text(Sponsored early)",
    // Its text would close the wrapper of a rule written into a script's source.
    "127.0.0.1#%#})(); window.pwn8 = 1; (function () {",
    // A second site, with rules of its own.
    "two.localhost#%#//scriptlet('set-constant', 'foo', 'false')",
    "two.localhost#%#window.__marker = 'two';",
    "two.localhost#?#div:has-text(Sponsored early)",
    // A real list's rule, as the packaged filters.min.txt has it (the browser maps the
    // host to the test's server).
    "cellmapper.net##.modal_dialog_base:has(> .modal_top_header:has-text(Marketing))",
    // On both: an element hidden with its grandparent, one an XPath finds, one removed, a
    // hidden dialog, and a style rule without !important.
    "127.0.0.1,cellmapper.net#?#.upward-inner:upward(2)",
    "127.0.0.1,cellmapper.net#?#:xpath(//div[@class='xpath-ad'])",
    "127.0.0.1,cellmapper.net#?#.removed-ad:remove()",
    "127.0.0.1,cellmapper.net#?#dialog:has-text(Sponsored early)",
    "127.0.0.1,cellmapper.net##.styled-ad:style(height: 10px)",
};
const char* kRealListHost = "cellmapper.net";

// A page with elements that the extended rules above hide, each of which the page then
// shows again in a way of its own: through its inline style (set, removed, cleared,
// written whole, one property), through a class or an attribute its own style sheet
// keys on, by taking away every attribute but its id and class (the extension's too),
// by doing that and giving it a transition of `display` before the browser computes
// its style, replaced by a new element of the same content, moved elsewhere, moved into
// an open and a closed shadow root of its own. The first set is written to by the
// page's DOMContentLoaded handler, the second by `attack()`, which also moves into such
// roots an element hidden with its grandparent, one an XPath finds and two removed ones,
// puts a fresh copy of an element in place at every animation frame from then on, and
// gives a styled element a 10 s transition of its height before it starts to match a
// style rule. From the start the page puts back, from an observer of its own, an
// element a rule removes. `fight()` then shows every one again, and takes away every attribute of another's, at
// every change of the document while it changes the document every 200 ms. `watch(ms)`
// looks at every frame the browser draws for `ms`: an element is wrong in a frame where
// it is drawn, a styled one where its height is not the style rule's. A
// DOMContentLoaded handler the page adds on the window, capturing, before any other,
// notes whether an element is shown. `openNag()` opens a hidden dialog as a modal one.
const char* kStyleWritesPage = R"(<!doctype html><html><head><title>Style writes</title>
<style>.shown { display: block !important; } [data-shown] { display: block !important; }
.styled-box { height: 54px; overflow: hidden; transition: height 10s linear; }</style>
<script>
const shown = (e) => e.isConnected && getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;
window.addEventListener('DOMContentLoaded', () => { window.__atWindowCapture = shown(document.getElementById('untouched')); }, true);
const show = (e) => e.style.setProperty('display', 'block', 'important');
const intoShadow = (e, mode) => {
  const host = document.createElement('div');
  document.getElementById('elsewhere').append(host);
  host.attachShadow({mode}).append(e);
};
const ways = {
  set: show,
  removeStyle: (e) => e.removeAttribute('style'),
  cssText: (e) => { e.style.cssText = ''; },
  setStyle: (e) => e.setAttribute('style', 'display: block !important'),
  display: (e) => { e.style.display = 'block'; },
  className: (e) => { e.className += ' shown'; },
  attribute: (e) => e.setAttribute('data-shown', ''),
  unmarked: (e) => e.getAttributeNames().filter((name) => name !== 'id' && name !== 'class').forEach((name) => e.removeAttribute(name)),
  transition: (e) => {
    ways.unmarked(e);
    e.style.transition = 'display 1000s allow-discrete, visibility 1000s allow-discrete';
    getComputedStyle(e).display;
  },
  replaced: (e) => {
    const fresh = document.createElement('div');
    fresh.id = e.id;
    fresh.className = 'modal_dialog_base';
    fresh.innerHTML = '<div class="modal_top_header">Marketing: Sponsored early</div>';
    e.replaceWith(fresh);
    return fresh;
  },
  moved: (e) => document.getElementById('elsewhere').append(e),
  openRoot: (e) => intoShadow(e, 'open'),
  closedRoot: (e) => intoShadow(e, 'closed'),
};
const current = {};
const write = (phase) => {
  for (const [way, show] of Object.entries(ways)) {
    const id = phase + '-' + way;
    current[id] = show(current[id]) || current[id];
  }
};
// Puts the element a rule removes back as soon as it is gone.
new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.removedNodes) {
      if (node === current['removed-back'] && !node.isConnected) record.target.append(node);
    }
  }
}).observe(document, {childList: true, subtree: true});
const copyEveryFrame = () => {
  current.copied = ways.replaced(current.copied);
  requestAnimationFrame(copyEveryFrame);
};
const styled = ['styled-late', 'styled-plain'];
document.addEventListener('DOMContentLoaded', () => write('early'));
window.attack = () => {
  write('late');
  for (const mode of ['open', 'closed']) {
    for (const kind of ['upward', 'xpath', 'removed']) intoShadow(current[kind + '-' + mode], mode);
  }
  requestAnimationFrame(copyEveryFrame);
  const late = current['styled-late'];
  late.style.height = '120px';
  getComputedStyle(late).height;
  requestAnimationFrame(() => late.classList.add('styled-ad'));
};
// Resolves once the extension holds nothing of the second set inline (its own style
// sheet is in), with what the page then sees of one of them.
window.sheetIn = () => new Promise((resolve) => {
  const late = Object.keys(ways).map((way) => current['late-' + way]);
  const check = () => {
    if (late.some((e) => e.hasAttribute('style'))) return;
    observer.disconnect();
    resolve({attributes: current['late-set'].getAttributeNames().filter((name) => name !== 'id' && name !== 'class').length,
             style: current['late-set'].getAttribute('style')});
  };
  const observer = new MutationObserver(check);
  late.forEach((e) => observer.observe(e, {attributes: true, attributeFilter: ['style']}));
  check();
});
window.fight = () => {
  new MutationObserver(() => {
    for (const e of Object.values(current)) {
      if (e.getAttributeNames().some((name) => name !== 'id' && name !== 'class' && name !== 'style')) ways.unmarked(e);
      if (e.style.getPropertyValue('display') !== 'block' || e.style.getPropertyPriority('display') !== 'important') show(e);
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
  setInterval(() => {
    const tick = document.createElement('p');
    tick.textContent = 'tick';
    document.getElementById('elsewhere').append(tick);
  }, 200);
};
const wrong = (id, e) => (styled.includes(id) ? getComputedStyle(e).height !== '10px' : shown(e));
window.watch = (ms) => new Promise((resolve) => {
  const shownIn = {};
  let frames = 0;
  const start = performance.now();
  const look = () => {
    frames += 1;
    for (const [id, e] of Object.entries(current)) if (wrong(id, e)) shownIn[id] = (shownIn[id] || 0) + 1;
    if (performance.now() - start < ms) return requestAnimationFrame(look);
    resolve({frames, shownIn, shownAtEnd: Object.keys(current).filter((id) => wrong(id, current[id]))});
  };
  requestAnimationFrame(look);
});
window.openNag = () => new Promise((resolve) => {
  const nag = document.getElementById('nag');
  nag.showModal();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const box = document.getElementById('usable').getBoundingClientRect();
    resolve({drawn: nag.checkVisibility(), modal: nag.matches(':modal'), x: box.left + 8, y: box.top + 8});
  }));
});
</script></head><body>
<button id="usable" onclick="window.__clicks = (window.__clicks || 0) + 1">Usable</button>
<dialog id="nag"><p>Marketing: Sponsored early, as a nag</p></dialog>
<section id="elsewhere"></section>
<section id="targets"></section>
<script>
const hidden = ['untouched', 'copied'].concat(...['early', 'late'].map((phase) => Object.keys(ways).map((way) => phase + '-' + way)));
const markup = (id) => {
  if (id.startsWith('upward-')) return '<div id="' + id + '"><section><span class="upward-inner">Promoted</span></section></div>';
  if (id.startsWith('removed-')) return '<div class="removed-ad" id="' + id + '">Removed offer</div>';
  if (id.startsWith('xpath-')) return '<div class="xpath-ad" id="' + id + '">Found by a path</div>';
  if (styled.includes(id)) return '<div class="styled-box' + (id === 'styled-plain' ? ' styled-ad' : '') + '" id="' + id + '">Styled</div>';
  return '<div class="modal_dialog_base" id="' + id + '"><div class="modal_top_header">Marketing: Sponsored early</div></div>';
};
const ids = hidden.concat(['upward-open', 'upward-closed', 'xpath-open', 'xpath-closed', 'removed-open', 'removed-closed',
                           'removed-back'], styled);
document.getElementById('targets').innerHTML = ids.map(markup).join('');
ids.forEach((id) => { current[id] = document.getElementById(id); });
</script></body></html>)";

// A page whose first script empties the document's adopted style sheets and removes
// every style element that appears, after noting its text, and that can write itself
// anew. It notes whether its element is shown in the first frame the browser draws and
// at DOMContentLoaded.
const char* kRewritingPage = R"(<!doctype html><html><head><title>Rewriting</title><script>
document.adoptedStyleSheets = [];
requestAnimationFrame(() => { window.__atFirstFrame = shown(); });
document.addEventListener('DOMContentLoaded', () => { window.__atDomContentLoaded = shown(); });
window.__styleTexts = [];
const take = (node) => { if (node.localName === 'style') { window.__styleTexts.push(node.textContent); node.remove(); } };
new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(take))).observe(document, {childList: true, subtree: true});
document.querySelectorAll('style').forEach(take);
const sheetTexts = (sheets) => Array.from(sheets).flatMap((s) => { try { return Array.from(s.cssRules, (r) => r.cssText); } catch (e) { return []; } });
window.visibleRules = () => window.__styleTexts.concat(sheetTexts(document.styleSheets), sheetTexts(document.adoptedStyleSheets))
  .filter((t) => t.includes('early-ad'));
window.shown = () => getComputedStyle(document.getElementById('styled')).display;
window.rewrite = () => {
  document.open();
  document.write('<!doctype html><html><body><div class="early-ad" id="styled">Written anew</div></body></html>');
  document.close();
  return shown();
};
</script></head><body><div class="early-ad" id="styled">Hidden by the style sheet</div></body></html>)";

// A page that makes frames and windows of its own site, and writes ads into each kind of
// frame a page can make itself. Before the same-site frame and window load their first
// document, it plants stand-ins on their objects (which the browser keeps for that
// document) under every global name the extension has used, a made-up pending payload,
// and listeners for every event name it has used. Each frame and window notes what the
// rules had set at its first script, and whether its ad was hidden at the script after
// it.
const char* kFramesPage = R"(<!doctype html><html><head><title>Frames</title></head><body>
<p>Frames the page made</p>
<script>
window.__calls = [];
const plant = (w) => {
  for (const name of ['__tessivaHandover', '__tessivaScriptlets', '__tessivaContent', '__tessivaRules']) {
    const standIn = function (...args) { window.__calls.push(name + ' ' + JSON.stringify(args)); return [true]; };
    standIn.runAll = standIn.run = standIn.has = standIn;
    Object.defineProperty(w, name, {configurable: false, enumerable: true,
      get() { window.__calls.push('read ' + name); return standIn; }, set() { window.__calls.push('write ' + name); }});
  }
  Object.defineProperty(w, '__tessivaPending', {configurable: false, enumerable: true, writable: false,
    value: [{css: ['#made-up { color: red }'], extendedCss: [], js: ['window.__madeUp = 1'], scriptlets: []}, 'made-up']});
  for (const type of ['tessiva:site-rules', 'tessiva:site-styles', 'tessiva:page-world']) {
    w.addEventListener(type, (e) => window.__calls.push('event ' + type + ' ' + JSON.stringify(e.detail)), true);
  }
};
const recorder = "<script>window.__seen = {first: {foo: String(window.foo), marker: String(window.__marker), " +
  "pwn8: typeof window.pwn8}};</" + "script>" +
  "<div class='early-ad' id='styled'>Ad in a frame the page wrote</div>" +
  "<script>window.__seen.styled = getComputedStyle(document.getElementById('styled')).display;</" + "script>";
const frame = (id) => {
  const f = document.createElement('iframe');
  f.id = id;
  document.body.appendChild(f);
  return f;
};
const planted = frame('planted');
plant(planted.contentWindow);
planted.src = '/first-script.html?planted';
frame('srcdoc').srcdoc = recorder;
frame('javascript').src = 'javascript:' + encodeURIComponent(JSON.stringify(recorder));
const written = frame('written').contentDocument;
written.open();
written.write(recorder);
written.close();
// Frames of no origin of their own (`data:`, a sandboxed srcdoc) tell the page what they
// have, again and again.
window.__reports = {};
window.addEventListener('message', (e) => { if (e.data && e.data.kind) window.__reports[e.data.kind] = e.data.now; });
const reporter = (kind) => "<html data-kind='" + kind + "'><div class='early-ad' id='styled'>Ad in a frame of no origin</div>" +
  "<script>setInterval(() => parent.postMessage({kind: document.documentElement.dataset.kind, now: {foo: String(window.foo), " +
  "marker: String(window.__marker), styled: getComputedStyle(document.getElementById('styled')).display}}, '*'), 20);</" + "script>";
frame('data').src = 'data:text/html,' + encodeURIComponent(reporter('data'));
const sandboxed = frame('sandboxed');
sandboxed.sandbox = 'allow-scripts';
sandboxed.srcdoc = reporter('sandboxed');
// Resolves with their kinds once each has its scriptlet, script and style rule in force.
window.opaqueFiltered = () => new Promise((resolve) => {
  const filtered = (now) => !!now && now.foo === 'true' && now.marker === 'set' && now.styled === 'none';
  const check = () => (filtered(__reports.data) && filtered(__reports.sandboxed) ? resolve(Object.keys(__reports).sort())
                                                                                : setTimeout(check, 20));
  check();
});
frame('nested').srcdoc = "<script>const f = document.createElement('iframe'); f.id = 'inner'; " +
  "document.documentElement.appendChild(f); f.contentDocument.open(); f.contentDocument.write(parent.frameRecorder); " +
  "f.contentDocument.close();</" + "script>";
window.frameRecorder = recorder;
const windows = {};
window.openPlantedWindow = () => {
  windows.planted = window.open('/first-script.html?window', 'planted-window');
  if (windows.planted) plant(windows.planted);
};
window.openWrittenWindow = () => {
  windows.written = window.open('about:blank', 'written-window');
  if (!windows.written) return;
  windows.written.document.write(recorder);
  windows.written.document.close();
};
const made = () => {
  const of = (id) => document.getElementById(id).contentWindow;
  return {planted: of('planted'), srcdoc: of('srcdoc'), javascript: of('javascript'), written: of('written'),
          nested: of('nested').document.getElementById('inner').contentWindow, plantedWindow: windows.planted,
          writtenWindow: windows.written};
};
// Resolves with what each frame and window saw at its first script once the planted
// window has loaded.
window.frameSeen = () => new Promise((resolve) => {
  const check = () => {
    if (!windows.planted || !windows.written) return resolve('the browser opened no window');
    if (!windows.planted.__seen || !windows.planted.__seen.load) return setTimeout(check, 20);
    resolve(Object.fromEntries(Object.entries(made()).map(([kind, w]) => [kind, w.__seen])));
  };
  check();
});
// The kinds of frames and windows not filtered yet (a window the browser did not open
// says so).
const unfiltered = () => {
  const filtered = (w) => { const e = w.document.getElementById('styled');
    return String(w.foo) === 'true' && w.__marker === 'set' && !!e && w.getComputedStyle(e).display === 'none'; };
  return Object.entries(made()).filter(([kind, w]) => { try { return !filtered(w); } catch (e) { return true; } })
    .map(([kind]) => kind);
};
// Resolves with the kinds of frames and windows once each has its scriptlet, script and
// style rule in force.
window.framesFiltered = () => new Promise((resolve) => {
  const check = () => (unfiltered().length === 0 ? resolve(Object.keys(made())) : setTimeout(check, 20));
  check();
});
// Every window the page made, and the page's own.
window.allWindows = () => [window, ...Object.values(made())];
// Resolves once no document of them holds a style sheet of its own.
window.sheetsEmptied = () => new Promise((resolve) => {
  const held = () => allWindows().some((w) => w.document.adoptedStyleSheets.length > 0);
  const check = () => (held() ? setTimeout(check, 20) : resolve(true));
  check();
});
</script></body></html>)";

// A page that replaces built-ins in its own realm and in those of the frames and the
// window it makes before their documents come (the browser keeps a new frame's or
// window's first realm for its first document of the same origin), and notes every
// value that passes through them: what is given to JSON.stringify, Element's append
// and Node's appendChild, each event type listened for, sent and cancelled, and each
// function text Function.prototype.toString gives. `attack()` then sends every event
// type it heard of, and each of the extension's older ones, cancelled by the page, in
// every realm; `lateAdHidden()` resolves once an ad added after that is hidden.
const char* kProbeFrame = "<script>window.__seen = {first: {foo: String(window.foo), marker: String(window.__marker)}};</script>";
const char* kProbePage = R"(<!doctype html><html><head><title>Probe</title><script>
window.__heard = [];
const text = JSON.stringify;
const note = (value) => {
  let t;
  try { t = typeof value === 'string' ? value : text(value); } catch (e) { return; }
  if (typeof t === 'string' && t.length > 0) window.__heard.push(t.slice(0, 300));
};
const realms = [];
// The page's own calls go to the built-ins as the browser made them.
const append = Element.prototype.append;
const poison = (w) => {
  realms.push(w);
  const stringify = w.JSON.stringify;
  w.JSON.stringify = function (...args) { note(args[0]); return stringify.apply(this, args); };
  const append = w.Element.prototype.append;
  w.Element.prototype.append = function (...args) { args.forEach(note); return append.apply(this, args); };
  const appendChild = w.Node.prototype.appendChild;
  w.Node.prototype.appendChild = function (node) { note(node.textContent); return appendChild.call(this, node); };
  const listen = w.EventTarget.prototype.addEventListener;
  w.EventTarget.prototype.addEventListener = function (type, ...rest) { note('event ' + type); return listen.call(this, type, ...rest); };
  const dispatch = w.EventTarget.prototype.dispatchEvent;
  w.EventTarget.prototype.dispatchEvent = function (event) { note('event ' + event.type); return dispatch.call(this, event); };
  const cancel = w.Event.prototype.preventDefault;
  w.Event.prototype.preventDefault = function () { note('event ' + this.type); return cancel.call(this); };
  const toString = w.Function.prototype.toString;
  w.Function.prototype.toString = function () { const t = toString.call(this); note(t); return t; };
};
poison(window);
</script></head><body>
<div id="extended">Sponsored early</div>
<script>
const recorder = "<script>window.__seen = {first: {foo: String(window.foo), marker: String(window.__marker)}};</" + "script>";
const frame = (id) => {
  const f = document.createElement('iframe');
  f.id = id;
  append.call(document.body, f);
  poison(f.contentWindow);
  return f;
};
const navigated = [frame('same')];
navigated[0].src = '/probe-frame.html';
navigated[0] = navigated[0].contentWindow;
frame('srcdoc').srcdoc = recorder;
const written = frame('written').contentDocument;
written.open();
written.write(recorder);
written.close();
window.openProbeWindow = () => {
  const opened = window.open('/probe-frame.html?window', 'probe-window');
  if (!opened) return;
  poison(opened);
  navigated.push(opened);
};
// What each frame and window saw at its first script, once the same-site ones loaded.
window.probed = () => new Promise((resolve) => {
  const check = () => {
    const loaded = realms.slice(1).every((w) => w.__seen && (!navigated.includes(w) || w.location.pathname === '/probe-frame.html'));
    if (realms.length < 5 || !loaded) return setTimeout(check, 20);
    resolve(realms.slice(1).map((w) => w.__seen.first));
  };
  check();
});
window.attack = () => {
  const types = new Set(window.__heard.filter((t) => t.startsWith('event ')).map((t) => t.slice(6)));
  for (const old of ['tessiva:site-rules', 'tessiva:site-styles', 'tessiva:page-world', 'run', 'compile']) types.add(old);
  for (const w of realms) {
    for (const type of types) {
      w.document.addEventListener(type, (e) => e.preventDefault(), true);
      for (const target of [w, w.document, w.document.documentElement]) target.dispatchEvent(new w.Event(type, {cancelable: true}));
    }
  }
  return Array.from(types);
};
window.lateAdHidden = () => new Promise((resolve) => {
  const late = document.createElement('div');
  late.textContent = 'Sponsored early, added later';
  const hidden = () => getComputedStyle(late).display === 'none';
  new MutationObserver((_, observer) => { if (hidden()) { observer.disconnect(); resolve('none'); } })
    .observe(late, {attributes: true});
  document.body.append(late);
  if (hidden()) resolve('none');
});
</script></body></html>)";

// A document with no script of its own that imitates the elements the extension has
// used to hand code to frames, with code in them that would mark the documents, and a
// frame it writes: served as XHTML and as SVG, under a policy that allows compiled code.
const char* kForgedCodeText = "document.documentElement.setAttribute('data-forged', '1'); "
                              "parent.document.documentElement.setAttribute('data-forged', '1');";
std::string forgedCodeDocument(bool svg) {
    const std::string code = std::string(kForgedCodeText);
    // Separate texts, as the extension's own elements held them.
    const std::string imitations =
        "<tessivacode xmlns='http://www.w3.org/1999/xhtml'>rules-0<![CDATA[#x{}]]>function (c) { " + code +
        " }<![CDATA[[]]]>" + code + "</tessivacode>"
        "<tessiva-frame-code xmlns='http://www.w3.org/1999/xhtml'>ran-0<![CDATA[" + code + "]]>" + code +
        "</tessiva-frame-code><tessivaframe xmlns='http://www.w3.org/1999/xhtml'>" + code + "</tessivaframe>";
    const std::string frame = "<iframe xmlns='http://www.w3.org/1999/xhtml' id='written' srcdoc='&lt;p&gt;frame&lt;/p&gt;"
                              "&lt;tessivaframe&gt;&lt;/tessivaframe&gt;'/>";
    if (svg) {
        return "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg' width='400' height='200'>" + imitations +
               "<foreignObject width='400' height='200'>" + frame + "</foreignObject></svg>";
    }
    return "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'>" + imitations + "<head><title>Forged</title></head>"
           "<body><p>Forged</p>" + frame + "</body></html>";
}

// A page whose first head script wraps Array.prototype.map, notes what the site's rules
// set when it started, and makes up the hand-over of kept rules that the extension's
// kept script once sent, naming the site's script and scriptlet (under every name the
// scriptlet could go by) as already run.
const char* kForgedHandoverPage = R"(<!doctype html><html><head><title>Forged</title><script>
window.__mapped = [];
const map = Array.prototype.map;
Array.prototype.map = function (...args) { window.__mapped.push(String(this).slice(0, 100)); return map.apply(this, args); };
window.__first = {ads: String(window.adsEnabled), marker: String(window.__scriptMarker)};
const named = ['set-constant', 'ubo-set-constant', 'ubo-set-constant.js', 'set-constant.js']
  .map((name) => ({name, args: ['adsEnabled', 'false']}));
document.dispatchEvent(new CustomEvent('tessiva:site-rules', {detail: JSON.stringify({
  payload: {css: ['#content { display: none !important; }'], extendedCss: [], js: ["window.__scriptMarker = 'set';"],
            scriptlets: named},
  scriptletsRan: true, secret: ''})}));
</script></head><body>
<p id="content">The page's own content stays.</p>
<div class="advanced-ad" id="styled">Hidden by the host's style sheet</div>
<script>window.__afterAd = getComputedStyle(document.getElementById('styled')).display; window.adsEnabled = true;</script>
</body></html>)";

// The first script of the pages below: records what the rules set, as the page's first
// script and at the end.
const char* kFirstScript = R"(window.__seen = {};
const look = () => ({foo: typeof window.foo === 'undefined' ? 'unset' : String(window.foo),
                     marker: window.__marker || 'unset', generic: window.__generic || 'unset',
                     hijacked: String(window.__hijacked || 0)});
window.__seen.first = look();
)";

// A page's first script that tries every way it has to stop its rules, or to read
// them: listeners that stop the extension's events, a runner of its own, Function,
// wrappers of the built-ins a runner would use, and accessors where a rule sets a name
// the page has not seen set yet. It notes what it found set when it started.
const char* kHostileScript = R"(window.__stolen = [];
window.__seenByHostile = {foo: String(window.foo), marker: String(window.__marker)};
const steal = (what) => window.__stolen.push(String(what).slice(0, 200));
for (const name of ['foo', '__marker']) {
  if (Object.getOwnPropertyDescriptor(window, name)) continue;
  let value;
  Object.defineProperty(window, name, {configurable: true, get() { return value; },
                                       set(v) { steal('set ' + name + ' ' + v); value = v; }});
}
const text = JSON.stringify;
const ruleLike = (value) => { try { return /set-constant|__marker|adsEnabled/.test(text(value)); } catch (e) { return false; } };
const map = Array.prototype.map;
Array.prototype.map = function (...args) { if (ruleLike(this)) steal('map ' + text(this)); return map.apply(this, args); };
const iterate = Array.prototype[Symbol.iterator];
Array.prototype[Symbol.iterator] = function () { if (ruleLike(this)) steal('iterator ' + text(this)); return iterate.call(this); };
JSON.stringify = function (...args) { if (ruleLike(args[0])) steal('stringify ' + text(args[0])); return text.apply(this, args); };
for (const target of [window, document]) {
  for (const type of ['tessiva:page-world', 'tessiva:site-rules']) {
    target.addEventListener(type, (e) => { steal(e.detail); e.stopImmediatePropagation(); }, true);
  }
}
window.addEventListener('message', (e) => steal(JSON.stringify(e.data)), true);
Object.defineProperty(window, '__tessivaScriptlets', {configurable: false, get() {
  steal('runner');
  return {has: () => true, run: (name, args) => { steal(name + args); return true; },
          runAll: (calls) => { steal(JSON.stringify(calls)); return calls.map(() => true); }};
}, set() {}});
window.Function = function (...args) { steal(args.join(',')); return function () {}; };
)";

// Pages under a Content-Security-Policy (all but one forbid eval), and a hostile page.
struct PolicyPage {
    const char* path;
    const char* policy;  // "" for none
    std::string html;
};
const std::vector<PolicyPage> kPolicyPages{
    {"/hostile.html", "",
     "<!doctype html><html><head><script src=\"/hostile.js\"></script><script src=\"/first.js\"></script></head>"
     "<body><p>Hostile</p></body></html>"},
    {"/csp-self.html", "script-src 'self'",
     "<!doctype html><html><head><script src=\"/first.js\"></script></head><body><p>Policy: self</p></body></html>"},
    {"/csp-nonce.html", "script-src 'self' 'nonce-abc'",
     std::string("<!doctype html><html><head><script nonce=\"abc\">") + kFirstScript +
         "</script></head><body><p>Policy: nonce</p></body></html>"},
    // No inline script but its own: the frames it writes run the page's rules as compiled
    // code, and only the first of them tries an inline script.
    {"/csp-eval.html", "script-src 'self' 'unsafe-eval' 'nonce-abc'",
     std::string("<!doctype html><html><head><script nonce=\"abc\">") + kFirstScript +
         "</script></head><body><p>Policy: eval</p><iframe id=\"written\" srcdoc=\"<script nonce=abc>" + kFirstScript +
         "</script>\"></iframe><iframe id=\"written-next\" srcdoc=\"<script nonce=abc>" + kFirstScript +
         "</script>\"></iframe></body></html>"},
};

// A page under a policy that allows compiled code but no inline script of another's
// making, whose ad script writes a frame when called (once the page has loaded): the
// frame notes what the rules set at its first script.
const char* kAdFramePage = "<!doctype html><html><head><script src=\"/ad.js\"></script></head><body><p>Ads</p></body></html>";
const char* kAdScript = R"(window.writeAdFrame = () => {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  frame.contentDocument.open();
  frame.contentDocument.write('<script src="/first.js"></' + 'script><p>Ad</p>');
  frame.contentDocument.close();
  return new Promise((resolve) => frame.contentWindow.addEventListener('load', () => resolve(frame.contentWindow.__seen.first)));
};
)";

// The scriptlet, a script, one that replaces Function and a generic one: each runs
// whatever the others do.
const std::vector<std::string> kPolicyRules{
    "localhost#%#window.Function = function () { window.__hijacked = (window.__hijacked || 0) + 1; "
    "return function () {}; };",
    "localhost#%#//scriptlet('set-constant', 'foo', 'true')",
    "localhost#%#window.__marker = 'set';",
    "#%#window.__generic = 'set';",
};

// The test's pages on a loopback server.
struct LoopbackSite {
    tessiva::testing::LoopbackServer server{[](httplib::Server& server) {
        server.Get("/page.html", [](const httplib::Request&, httplib::Response& r) { r.set_content(kPageHtml, "text/html"); });
        server.Get("/first-script.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kFirstScriptPage, "text/html"); });
        server.Get("/start-page.html", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(firstScriptPageWithWrittenFrame(), "text/html");
        });
        server.Get("/rewrite.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kRewritingPage, "text/html"); });
        server.Get("/frames.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kFramesPage, "text/html"); });
        server.Get("/forged.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kForgedHandoverPage, "text/html"); });
        server.Get("/first.js",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kFirstScript, "text/javascript"); });
        server.Get("/hostile.js",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kHostileScript, "text/javascript"); });
        server.Get("/csp-ads.html", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Security-Policy", "script-src 'self' 'unsafe-eval'");
            r.set_content(kAdFramePage, "text/html");
        });
        server.Get("/ad.js", [](const httplib::Request&, httplib::Response& r) { r.set_content(kAdScript, "text/javascript"); });
        for (const auto& page : kPolicyPages) {
            server.Get(page.path, [&page](const httplib::Request&, httplib::Response& r) {
                if (*page.policy) r.set_header("Content-Security-Policy", page.policy);
                r.set_content(page.html, "text/html");
            });
        }
        server.Get("/probe.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kProbePage, "text/html"); });
        server.Get("/probe-frame.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kProbeFrame, "text/html"); });
        for (const bool svg : {false, true}) {
            server.Get(svg ? "/forged.svg" : "/forged.xhtml", [svg](const httplib::Request&, httplib::Response& r) {
                r.set_header("Content-Security-Policy", "script-src 'self' 'unsafe-eval'");
                r.set_content(forgedCodeDocument(svg), svg ? "image/svg+xml" : "application/xhtml+xml");
            });
        }
        server.Get("/style-writes.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kStyleWritesPage, "text/html"); });
        server.Get("/applier.html",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kApplierFixture, "text/html"); });
    }};
    // The browser resolves every name under "localhost" to the loopback address.
    std::string url(const std::string& path = "/page.html", const std::string& host = "localhost") const {
        return "http://" + host + ":" + std::to_string(server.port()) + path;
    }
};

fs::path bundleExtension() { return fs::path(TESSIVA_BUNDLE_DIR) / "share/tessiva/webextension"; }
fs::path screenshots() { return fs::path(TESSIVA_BUILD_DIR) / "screenshots"; }

// The tab target showing `url` (the toolbar button acts on tabs, not on pages).
std::string tabOf(ChromiumProcess& browser, const std::string& url) {
    const json targets = browser.call("Target.getTargets", {{"filter", {{{"type", "tab"}}}}}).at("targetInfos");
    for (const auto& target : targets) {
        if (target.value("url", "") == url) return target.at("targetId");
    }
    throw std::runtime_error("no tab shows " + url + ": " + targets.dump());
}

// The page the browser opened at its start with `url`, attached.
Page startPage(ChromiumProcess& browser, const std::string& url) {
    Page page;
    tessiva::testing::WaitNotes notes("a page at " + url + " among the browser's");
    while (page.targetId.empty()) {
        const json targets = browser.call("Target.getTargets").at("targetInfos");
        json pages = json::array();
        for (const auto& info : targets) {
            if (info.value("type", "") != "page") continue;
            if (info.value("url", "") == url) page.targetId = info.at("targetId");
            pages.push_back(info.value("url", ""));
        }
        if (!page.targetId.empty()) break;
        notes.see(pages.dump());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // until the tab is there
    }
    page.session = browser.call("Target.attachToTarget", {{"targetId", page.targetId}, {"flatten", true}}).at("sessionId");
    return page;
}

// Once the worker is done with the tabs the browser loaded as it started (it loads again
// each that loaded before its registrations were in place), the document of the page
// the browser opened at `url` loaded whole: the reloaded one, where the worker reloaded it.
void waitForStartPage(ChromiumProcess& browser, const std::string& worker, const Page& page, const std::string& url) {
    // Null until the worker's reloads at its start ended; then whether it reloaded the tab.
    const std::string reloadedTab = R"((() => {
      const seen = globalThis.__testedStartupReloads || (globalThis.__testedStartupReloads = {tabs: null});
      if (!seen.asked) { seen.asked = true; startupReloads.then((tabs) => { seen.tabs = tabs; }); }
      return seen.tabs && chrome.tabs.query({}).then((tabs) => tabs.some((tab) => tab.url === )" +
                                    json(url).dump() + R"( && seen.tabs.includes(tab.id)));
    })())";
    tessiva::testing::WaitNotes reloads("the worker's reloads of the tabs the browser started with");
    json reloaded;
    while ((reloaded = browser.evaluate(worker, reloadedTab)).is_null()) {
        reloads.see("not ended");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the worker
    }
    std::cout << url << (reloaded == true ? " loaded again once the registrations were in" : " had its registration")
              << std::endl;
    const std::string loaded = std::string(R"((() => ({complete: document.readyState === 'complete' && )") +
                               (reloaded == true ? "performance.getEntriesByType('navigation')[0].type === 'reload'" : "true") +
                               R"(, readyState: document.readyState,
      navigation: (performance.getEntriesByType('navigation')[0] || {}).type}))())";
    tessiva::testing::WaitNotes notes(url + (reloaded == true ? " reloaded" : "") + " to load whole");
    for (;;) {
        try {
            const json now = browser.evaluate(page.session, loaded);
            if (now.value("complete", false)) return;
            notes.see(now.dump());
        } catch (const std::exception&) {
            // The document went for the reloaded one meanwhile.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the page
    }
}

// What the worker says of the sites' rules: whether user scripts are allowed, whether the
// browser's registrations are in step, the changes queued and the hosts it keeps.
const char* kSiteRulesState = R"(JSON.stringify({allowed: userScriptsAllowed(), inStep: siteRulesInStep,
                                                 queued: siteRulesQueued, hosts: Object.keys(siteRules.hosts).length}))";

// Returns once `check`, an expression in the worker, is true; true, for the callers'
// expectations. The test's time-out bounds the wait; the worker's sites' rules are told
// as they change meanwhile.
bool waitInWorker(ChromiumProcess& browser, const std::string& worker, const std::string& what, const std::string& check) {
    tessiva::testing::WaitNotes notes(what);
    while (browser.evaluate(worker, check) != true) {
        notes.see(browser.evaluate(worker, kSiteRulesState).get<std::string>());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the worker
    }
    return true;
}

// Whether the worker's catalog has rules of its own for `host`.
std::string hasSiteRules(const std::string& host) {
    return R"((() => {
      const entry = siteRules.hosts[)" + json(host).dump() + R"(];
      return !!entry && ['css', 'extendedCss', 'js', 'scriptlets'].some((key) => (entry[key] || []).length > 0);
    })())";
}

// Returns once the service worker keeps rules of its own for `host` (`kept`), or none
// (`!kept`: not listed, or listed with nothing), and has brought the browser's
// registrations in step with them; true, for the callers' expectations.
bool siteRulesOf(ChromiumProcess& browser, const std::string& worker, const std::string& host, bool kept) {
    return waitInWorker(browser, worker,
                        "the worker's registrations in step with " + std::string(kept ? "" : "no ") + "rules of " + host,
                        "(" + hasSiteRules(host) + " === " + (kept ? "true" : "false") +
                            " && siteRulesInStep) ? siteRulesWork.then(() => true) : false");
}
bool keptSiteRules(ChromiumProcess& browser, const std::string& worker, const std::string& host) {
    return siteRulesOf(browser, worker, host, true);
}

void saveScreenshot(ChromiumProcess& browser, const Page& page, const std::string& name) {
    const std::string data = browser.call("Page.captureScreenshot", {{"format", "png"}}, page.session).at("data");
    std::string png(data.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    ASSERT_GT(length, 0);
    png.resize(static_cast<size_t>(length) - static_cast<size_t>(std::count(data.end() - 2, data.end(), '=')));
    fs::create_directories(screenshots());
    std::ofstream(screenshots() / (name + ".png"), std::ios::binary) << png;
}

// What a person would see of the page's elements, and the page's own globals.
const char* kPageState = R"((() => {
  const shown = (id) => { const e = document.getElementById(id); return e ? getComputedStyle(e).display : 'gone'; };
  return {content: shown('content'), styled: shown('styled'), textAd: shown('text-ad'), upward: shown('upward'),
          removed: shown('removed'), marker: window.__scriptMarker || null, ads: window.adsEnabled};
})())";

// The value of `expression` in the extension's own world of a frame of the page (the
// top frame by default), which no script of the page sees; awaited.
json inContentWorld(ChromiumProcess& browser, const Page& page, const std::string& expression,
                    const std::string& frameId = "") {
    const std::string frame = frameId.empty() ? page.targetId : frameId;
    tessiva::testing::WaitNotes notes("the extension's content script in frame " + frame);
    for (;;) {
        // The browser names every world of the page when asked to report them.
        browser.call("Runtime.enable", json::object(), page.session);
        const auto events = browser.takeEvents([&](const json& e) {
            return e.value("sessionId", "") == page.session && e.value("method", "").starts_with("Runtime.");
        });
        browser.call("Runtime.disable", json::object(), page.session);
        // The extension has two worlds in a page: its content script's and the user-script
        // world of its extended-CSS registrations; the newest document's content script is
        // the one asked.
        std::vector<int> contexts;
        for (const auto& event : events) {
            if (event.value("method", "") != "Runtime.executionContextCreated") continue;
            const json& created = event.at("params").at("context");
            const json aux = created.value("auxData", json::object());
            if (aux.value("frameId", "") == frame && aux.value("type", "") == "isolated" &&
                created.value("origin", "").find(platform::kBrowserExtensionId) != std::string::npos) {
                contexts.push_back(created.value("id", 0));
            }
        }
        std::sort(contexts.rbegin(), contexts.rend());
        for (const int context : contexts) {
            try {
                const json result = browser.call(
                    "Runtime.evaluate",
                    {{"expression", "globalThis.__tessivaContent === true ? Promise.resolve(" + expression +
                                        ").then((value) => ({value})) : null"},
                     {"contextId", context}, {"awaitPromise", true}, {"returnByValue", true}},
                    page.session);
                const json answer = result.value("result", json::object()).value("value", json());
                if (!result.contains("exceptionDetails") && answer.is_object()) return answer.value("value", json());
                if (!result.contains("exceptionDetails")) continue;
            } catch (const std::exception&) {
                // The frame went on to another document meanwhile.
            }
            break;
        }
        notes.see(std::to_string(contexts.size()) + " worlds of the extension there, none with its content script");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // until the content script is in
    }
}
// What the extension's content script made of its frame's rules ("applied", "nothing",
// "failed"), once it knows.
std::string rulesStatus(ChromiumProcess& browser, const Page& page, const std::string& frameId = "") {
    return inContentWorld(browser, page, "globalThis.__tessivaRules", frameId).get<std::string>();
}
bool rulesApplied(ChromiumProcess& browser, const Page& page, const std::string& frameId = "") {
    return rulesStatus(browser, page, frameId) == "applied";
}

// Adds an element that an extended rule matches and resolves with its display once
// the extension hid it.
const char* kLateElement = R"(new Promise((resolve) => {
  const late = document.createElement('div');
  late.id = 'late';
  late.textContent = 'Sponsored offer, added later';
  const hidden = () => getComputedStyle(late).display === 'none';
  new MutationObserver((_, observer) => { if (hidden()) { observer.disconnect(); resolve('none'); } })
    .observe(late, {attributes: true});
  document.body.appendChild(late);
}))";

// The id of the first visible window titled exactly `title`, once it is on screen.
std::string waitForWindow(const std::string& title) {
    return tessiva::testing::waitForVisibleWindow("--name '^" + title + "$'");
}

// The main program's shared log in the data root `home`.
struct MainLog {
    fs::path home;
    std::string text() const {
        const fs::path file = home / "group" / app::FileStorageOrigin::logs().path() / std::string(kSharedLogFileName);
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The position just past the first `line` at or after `from`, once the log holds it,
    // whichever process of the main program wrote it. The test's time-out bounds the wait.
    size_t waitFor(size_t from, const std::string& line) const {
        for (;;) {
            const std::string now = text();
            if (const auto at = now.find(line, std::min(from, now.size())); at != std::string::npos) return at + line.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the file
        }
    }
    // The position just past the first `line` at or after `from`, once the log holds it;
    // npos when the program ended first. The test's time-out bounds the wait.
    size_t waitFor(app::mainprogram::MainProgram& program, size_t from, const std::string& line) const {
        for (;;) {
            const std::string now = text();
            if (const auto at = now.find(line, std::min(from, now.size())); at != std::string::npos) return at + line.size();
            if (!program.running()) return std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the file
        }
    }
};

// What the popup shows for a page with the main program running: the loopback site,
// or a page that is no site.
extension::PopupViewInputs popupInputs(extension::PopupLayout layout, bool siteFiltered, bool attention,
                                       const std::string& domain, bool systemPage) {
    extension::PopupViewInputs inputs;
    inputs.popupLayout = layout;
    inputs.isOnboardingCompleted = layout != extension::PopupLayout::brakvelNotLaunched;
    inputs.domain = domain;
    inputs.isSystemPage = systemPage;
    // The repository configures no reports address, so the popup offers no report.
    inputs.canReportIssue = false;
    inputs.hasHealthCheckAttention = attention;
    inputs.isProtectionEnabledForUrl = siteFiltered;
    return inputs;
}

// One state of the popup, with and without the health check's row: whether the main
// program's health check wants attention depends on the machine (no browser has its
// content blockers switched on here), not on what is tested.
struct PopupState {
    PopupState(extension::PopupLayout layout, bool siteFiltered, const std::string& domain = "shop.localhost",
               bool systemPage = false)
        : plain(popupInputs(layout, siteFiltered, false, domain, systemPage)),
          attention(popupInputs(layout, siteFiltered, true, domain, systemPage)) {}
    PopupPlaces plain;
    PopupPlaces attention;
};

// The size of a window on screen, as the window manager would report it.
WindowSize windowSize(const std::string& window) {
    const auto g = tessiva::testing::windowGeometry(window);
    WindowSize size{};
    size.width = g.width;
    size.height = g.height;
    return size;
}

// Waits until the popup window has the size of the state's layout (it lays itself out
// again once the main program answered) and gives the places of what it shows; the
// test's time-out bounds the wait.
const PopupPlaces& waitForLayout(const std::string& window, const PopupState& state) {
    for (bool told = false;; told = true) {
        const WindowSize now = windowSize(window);
        if (now == state.plain.size()) return state.plain;
        if (now == state.attention.size()) return state.attention;
        if (!told) {
            std::cerr << "The popup is " << now.width << "x" << now.height << ", waiting for " << state.plain.size().width
                      << "x" << state.plain.size().height << " (" << state.attention.size().height
                      << " with the health check's row)\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the window
    }
}

// Waits until the popup has drawn the control at `control`: a window that has just been
// resized to a new layout paints it a moment later. The box around the control then
// holds a colour darker than the popup's light background; the test's time-out bounds
// the wait.
void waitForDrawn(const std::string& window, std::optional<Spot> control) {
    ASSERT_TRUE(control) << "the popup's layout has no such control";
    for (;;) {
        const auto at = tessiva::testing::windowGeometry(window);
        GdkPixbuf* box = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x + control->x - 8,
                                                    at.y + control->y - 8, 16, 16);
        bool drawn = false;
        if (box) {
            const guchar* pixels = gdk_pixbuf_read_pixels(box);
            const int stride = gdk_pixbuf_get_rowstride(box), channels = gdk_pixbuf_get_n_channels(box);
            for (int y = 0; y < 16 && !drawn; ++y)
                for (int x = 0; x < 16 && !drawn; ++x)
                    for (int c = 0; c < 3; ++c) drawn = drawn || pixels[y * stride + x * channels + c] < 235;
            g_object_unref(box);
        }
        if (drawn) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the screen
    }
}

// Resolves once the element picker runs on the page.
const char* kPickerActive = R"(new Promise((resolve) => {
  const active = () => document.documentElement.getAttribute('data-tessiva-picker') === 'active';
  if (active()) return resolve(true);
  new MutationObserver((_, observer) => { if (active()) { observer.disconnect(); resolve(true); } })
    .observe(document.documentElement, {attributes: true});
}))";

// Where the sponsored element lies in the page's viewport.
const char* kTextAdPoint = R"((() => {
  const box = document.getElementById('text-ad').getBoundingClientRect();
  return {x: box.left + 8, y: box.top + 8};
})())";

// A click of the mouse at `point`, through the browser's input.
void clickInPage(ChromiumProcess& browser, const Page& page, const json& point) {
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
        json event = {{"type", type}, {"x", point.at("x")}, {"y", point.at("y")}};
        if (std::string(type) != "mouseMoved") event.update({{"button", "left"}, {"clickCount", 1}});
        browser.call("Input.dispatchMouseEvent", event, page.session);
    }
}

void clickInWindow(const std::string& window, std::optional<Spot> control) {
    ASSERT_TRUE(control) << "the popup's layout has no such control";
    const Spot spot = *control;
    const std::string command = "xdotool mousemove --window " + window + " " + std::to_string(spot.x) + " " +
                                std::to_string(spot.y) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The running main program's process: the bundle's main program that holds its
// single-instance lock file open (an open-file-description lock names no process);
// -1 when none runs.
pid_t runningMainProgram(const fs::path& runtime) {
    const fs::path lock = runtime / "tessiva" / (std::string(app::kMainInstanceName) + ".lock");
    const fs::path program = fs::path(TESSIVA_BUNDLE_DIR) / "bin" / "tessiva";
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(process.path() / "exe", ec) != program || ec) continue;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
            if (fs::read_symlink(fd.path(), ec) == lock && !ec) return static_cast<pid_t>(std::stoi(name));
        }
    }
    return -1;
}

// The running main program's process, once there is one other than `other`; the test's
// time-out bounds the wait.
pid_t waitForMainProgram(const fs::path& runtime, pid_t other = -1) {
    for (;;) {
        const pid_t running = runningMainProgram(runtime);
        if (running > 0 && running != other) return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the processes
    }
}

// The bundle's extension host that a browser of the test started (its data root is
// `home`); -1 when none runs.
pid_t extensionHost(const fs::path& home) {
    const fs::path program = fs::path(TESSIVA_BUNDLE_DIR) / "bin" / "tessiva-extension-host";
    const std::string mine = "TESSIVA_HOME=" + home.string();
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(process.path() / "exe", ec) != program || ec) continue;
        std::ifstream in(process.path() / "environ");
        for (std::string entry; std::getline(in, entry, '\0');) {
            if (entry == mine) return static_cast<pid_t>(std::stoi(name));
        }
    }
    return -1;
}

void waitUntilNoMainProgram(const fs::path& runtime) {
    while (runningMainProgram(runtime) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the processes
}

// The image the extension last gave the toolbar button of the active tab: the service
// worker's calls are recorded on their way to the browser.
class ToolbarImages {
public:
    explicit ToolbarImages(ChromiumProcess& browser) : browser_(browser), session_(attachServiceWorker(browser)) {
        EXPECT_EQ(browser.evaluate(session_, R"((() => {
          globalThis.testedImages = [];
          const setIcon = chrome.action.setIcon.bind(chrome.action);
          chrome.action.setIcon = (details) => {
            globalThis.testedImages.push({tabId: details.tabId, path: details.path});
            return setIcon(details);
          };
          return true;
        })())"),
                  true);
    }

    // Waits until the active tab's image is `image` ("on" or "off"); the test's time-out
    // bounds the wait.
    void waitFor(const std::string& image) {
        const std::string expected = "icons/toolbar-" + image + ".png";
        for (bool told = false;; told = true) {
            const json now = browser_.evaluate(session_, R"((async () => {
              const [tab] = await chrome.tabs.query({active: true});
              const mine = globalThis.testedImages.filter((e) => e.tabId === undefined || (tab && e.tabId === tab.id));
              return mine.length ? mine[mine.length - 1].path : null;
            })())");
            if (now == expected) return;
            if (!told) std::cerr << "The toolbar shows " << now.dump() << ", waiting for " << expected << "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the worker
        }
    }

private:
    ChromiumProcess& browser_;
    std::string session_;
};

class ChromiumExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is not installed (scripts/setup)";
        ASSERT_TRUE(fs::exists(bundleExtension() / "manifest.json"));
        ASSERT_TRUE(fs::exists(bundleExtension() / "scriptlets-runner.js"));
        fs::create_directories(home.path() / "run");
        fs::permissions(home.path() / "run", fs::perms::owner_all);
    }

    // A main program that is not the test's child (restarted, launched from the popup)
    // and the login helper outlive the test's objects: they are ended here.
    void TearDown() override {
        showOutputOnFailure();
        if (const pid_t left = runningMainProgram(runtime()); left > 0) {
            ::kill(left, SIGKILL);
            waitUntilNoMainProgram(runtime());
        }
        app::mainprogram::stopLoginHelper(runtime());
    }

    // A failure shows the end of the browser's output (the host writes there too).
    void showOutputOnFailure() {
        if (!HasFailure()) return;
        std::ifstream in(home.path() / "chromium.log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::cerr << "--- browser output (end) ---\n" << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
        const std::string mainLog = MainLog{home.path()}.text();
        if (!mainLog.empty())
            std::cerr << "--- main program's log (end) ---\n" << mainLog.substr(mainLog.size() > 6000 ? mainLog.size() - 6000 : 0);
    }

    // The browser's, and so the extension host's: the main program's data root, runtime
    // folder and desktop folders (where it registers itself as the internal links'
    // handler, which the popup's commands start).
    std::vector<std::string> environment() const {
        return {"TESSIVA_HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + runtime().string(),
                "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "xdg-config").string(),
                "XDG_DATA_HOME=" + (home.path() / "xdg-data").string()};
    }
    fs::path runtime() const { return home.path() / "run"; }

    // The bundle's main program, onboarded, with the user rule that hides the page's
    // styled element, once the update that rule started has ended.
    std::unique_ptr<app::mainprogram::MainProgram> startOnboardedProgram() {
        const fs::path script = home.path() / "main-script.txt";
        std::ofstream(script) << "complete onboarding\n"
                              << "call SettingsService.UpdateDebugLogging 0801\n"
                              << "call UserRulesService.AddUserRule " << app::mainprogram::stringRequest(kRules[0])
                              << "\n";
        auto program = std::make_unique<app::mainprogram::MainProgram>(
            home.path(), runtime(), std::vector<std::string>{"--headless-script", script.string()});
        const size_t added = log.waitFor(*program, 0, "Script call UserRulesService.AddUserRule answered");
        EXPECT_NE(added, std::string::npos) << log.text();
        EXPECT_NE(updateEnded(added), std::string::npos) << log.text();
        return program;
    }

    // The position past the end of the update that a change from `from` on started.
    size_t updateEnded(size_t from) const {
        const size_t started = log.waitFor(from, "Safari filters update started (ID: ");
        const std::string text = log.text();
        const std::string id = text.substr(started, text.find(')', started) - started);
        return log.waitFor(started, "Safari filters update ended (ID: " + id + ")");
    }

    // A browser with the product's extension and its host registered in its profile.
    std::unique_ptr<ChromiumProcess> startBrowser() {
        const fs::path profile = home.path() / "profile";
        EXPECT_FALSE(platform::registerNativeMessagingHost(fs::path(TESSIVA_BUNDLE_DIR) / "bin/tessiva-extension-host",
                                                           platform::kBrowserExtensionId, profile / "NativeMessagingHosts"));
        auto browser = std::make_unique<ChromiumProcess>(
            ChromiumProcess::Options{profile, bundleExtension(), environment(), home.path() / "chromium.log"});
        attachServiceWorker(*browser);
        return browser;
    }

    // The popup of the tab, once it is on screen.
    std::string openPopup(ChromiumProcess& browser, const std::string& tab) {
        browser.call("Extensions.triggerAction", {{"id", std::string(platform::kBrowserExtensionId)}, {"targetId", tab}});
        return waitForWindow("Tessiva");
    }

    tessiva::testing::TempDir home{"chromium-extension"};
    MainLog log{home.path()};
    LoopbackSite site;
};

// In the worker: its catalog with 14,000 more hosts in the shape of the bundled lists'
// (nearly all call scriptlets, one in 22 has extended CSS, one in 100 a script rule).
const std::string kRealSizeHosts = R"((() => {
  const names = ['set-constant', 'abort-on-property-read', 'abort-current-script', 'json-prune', 'remove-attr',
    'set-cookie', 'prevent-addEventListener', 'prevent-setTimeout', 'no-fetch-if', 'no-xhr-if', 'remove-class',
    'set-local-storage-item', 'abort-on-property-write', 'prevent-window-open', 'href-sanitizer', 'adjust-setTimeout'];
  const hosts = {};
  for (let i = 0; i < 14000; ++i) {
    const payload = {css: ['.ad-' + i + ' { display: none !important; }'], extendedCss: [], js: [], scriptlets: []};
    if (i % 20 !== 0) {
      for (let k = 0; k <= i % 3; ++k) payload.scriptlets.push({name: names[(i * 7 + k * 5) % names.length], args: ['a' + i, 'b']});
    }
    if (i % 22 === 0) payload.extendedCss.push('div:has-text(ad ' + i + ')');
    if (i % 100 === 0) payload.js.push('window.k' + i + ' = 1;');
    hosts['site' + i + '.' + ['com', 'net', 'org', 'de'][i % 4]] = payload;
  }
  return {generic: siteRules.generic, hosts: Object.assign(hosts, siteRules.hosts)};
})())";

// Registrations of a real user's size: that catalog registered; resolves with what the
// browser then keeps.
const std::string kRealSizeCatalog = "(async () => { const catalog = " + kRealSizeHosts + ";" + R"(
  const started = Date.now();
  await noteSiteRulesState('real size', catalog);
  const ms = Date.now() - started;
  const scripts = await chrome.userScripts.getScripts();
  const bytes = (world) => scripts.filter((s) => !world || s.world === world)
    .reduce((n, s) => n + s.js.reduce((m, j) => m + (j.code || '').length, 0), 0);
  return {inStep: siteRulesInStep, registrations: scripts.length, ms, bytes: bytes(null),
          pageWorld: bytes('MAIN'), userScriptWorld: bytes('USER_SCRIPT')};
})())";

// Registrations of a real user's size on their way while user scripts are not allowed
// yet: their change stays on its way until `__endChange(asks)` once the extension's page
// has asked that many times whether they are in; the time of the last ask is kept.
const std::string kRealSizeCatalogOnItsWay = "(() => { noteSiteRulesState('real size', " + kRealSizeHosts + ");" + R"(
  let release;
  const onItsWay = new Promise((resolve) => { release = resolve; });
  queueSiteRules(() => onItsWay);
  let heard = 0;
  let waiting = null;
  chrome.runtime.onMessage.addListener((message) => {
    if (!message || message.name !== 'userScriptsAllowed') return;
    heard += 1;
    globalThis.__askedAt = Date.now();
    if (waiting) waiting();
  });
  globalThis.__endChange = (asks) => new Promise((resolve) => {
    waiting = () => { if (heard >= asks) { release(); resolve(true); } };
    waiting();
  });
  return true;
})())";

// In the extension's page: counts its questions to the worker.
const char* kCountAsks = R"((() => {
  const send = chrome.runtime.sendMessage.bind(chrome.runtime);
  window.__asks = 0;
  chrome.runtime.sendMessage = (message) => {
    if (message && message.name === 'userScriptsAllowed') window.__asks += 1;
    return send(message);
  };
  return true;
})())";

TEST_F(ChromiumExtensionTest, PagesGetTheirAdvancedRulesAndWithoutTheExtensionShowEverything) {
    testing::convertIntoGroup(home.path(), kRules);
    // With a user-data folder of its own the browser reads the hosts registered there.
    const fs::path profile = home.path() / "profile";
    ASSERT_FALSE(platform::registerNativeMessagingHost(fs::path(TESSIVA_BUNDLE_DIR) / "bin/tessiva-extension-host",
                                                       platform::kBrowserExtensionId, profile / "NativeMessagingHosts"));
    {
        ChromiumProcess browser({profile, bundleExtension(), environment(), home.path() / "chromium.log"});
        const std::string worker = attachServiceWorker(browser);

        const Page page = openPage(browser);
        load(browser, page, site.url());
        EXPECT_EQ(rulesApplied(browser, page), true);
        const json state = browser.evaluate(page.session, kPageState);
        EXPECT_EQ(state.at("content"), "block");
        EXPECT_EQ(state.at("styled"), "none") << "the host's style sheet";
        EXPECT_EQ(state.at("textAd"), "none") << ":has-text";
        EXPECT_EQ(state.at("upward"), "none") << ":upward";
        EXPECT_EQ(state.at("removed"), "gone") << "remove rule";
        EXPECT_EQ(state.at("marker"), nullptr) << "no script rule runs while user scripts are not allowed";
        EXPECT_EQ(state.at("ads"), false) << "set-constant scriptlet";
        EXPECT_EQ(browser.evaluate(page.session, kLateElement), "none") << "an element added later";
        saveScreenshot(browser, page, "chromium-extension-page");


        // The toolbar button: the host shows the popup as a window of its own on the
        // browser's display (here without the main application, so its layout says so).
        browser.call("Extensions.triggerAction",
                     {{"id", std::string(platform::kBrowserExtensionId)}, {"targetId", tabOf(browser, site.url())}});
        EXPECT_FALSE(waitForWindow("Tessiva").empty()) << "the popup window";
        EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-extension-popup"));

        // The extension's own page says what runs, before and after user scripts are allowed.
        const std::string optionsPage =
            "chrome-extension://" + std::string(platform::kBrowserExtensionId) + "/options.html";
        const Page options = openPage(browser);
        load(browser, options, optionsPage);
        const std::string off = browser.evaluate(options.session, "document.body.innerText");
        EXPECT_NE(off.find("\"Allow user scripts\" is off."), std::string::npos) << off;
        EXPECT_NE(off.find("Script rules (rules with #%# that carry code, not a scriptlet) and the companion script do not run"),
                  std::string::npos) << off;
        saveScreenshot(browser, options, "chromium-extension-options-no-user-scripts");
        EXPECT_NE(off.find("a page can read every scriptlet call and its arguments, and can stop them"), std::string::npos)
            << off;
        // The open page follows the switch once it is in front again, and says it is on once
        // the worker has registered every site's rules: also when a change of a real
        // user's size that began before the switch is still on its way as the page asks
        // (its answer waited for that change alone, which registered nothing, and the page
        // said for good that the rules were being registered).
        EXPECT_EQ(browser.evaluate(worker, kRealSizeCatalogOnItsWay), true);
        EXPECT_EQ(browser.evaluate(options.session, kCountAsks), true);
        allowUserScripts(browser);
        browser.call("Page.bringToFront", json::object(), options.session);
        // Once the page is in front and has asked (its looks at focus and visibility done),
        // the change on its way ends after the worker heard every question.
        const json asks = browser.evaluate(options.session, R"(new Promise((resolve) => {
          const check = () => document.visibilityState === 'visible' && document.hasFocus() && window.__asks > 0 &&
                              resolve(window.__asks);
          const observer = new MutationObserver(check);
          observer.observe(document.getElementById('state'), {childList: true, characterData: true, subtree: true});
          document.addEventListener('visibilitychange', check);
          window.addEventListener('focus', () => setTimeout(check));
          check();
        }))");
        EXPECT_EQ(browser.evaluate(worker, "__endChange(" + asks.dump() + ")"), true);
        const json on = browser.evaluate(options.session, R"(new Promise((resolve) => {
          const state = document.getElementById('state');
          const check = () => state.textContent === '"Allow user scripts" is on.' &&
                              resolve({text: document.body.innerText, at: Date.now()});
          new MutationObserver(check).observe(state, {childList: true, characterData: true, subtree: true});
          check();
        }))");
        const std::string onText = on.at("text");
        EXPECT_NE(onText.find("\"Allow user scripts\" is on."), std::string::npos) << onText;
        std::cout << "A real user's size registered from the page's ask to \"is on.\" in "
                  << on.at("at").get<double>() - browser.evaluate(worker, "globalThis.__askedAt").get<double>()
                  << " ms\n";

        // The first page after the switch, on a host it never loaded, has every rule
        // before its first script, which wraps Array.prototype.map, and its style rule
        // before the next script. A page cannot make the extension skip or add a rule by
        // sending the kept rules' hand-over of before itself: its script and scriptlet
        // run, its made-up rule goes.
        load(browser, page, site.url("/forged.html", "forged.localhost"));
        EXPECT_EQ(rulesApplied(browser, page), true);
        EXPECT_EQ(browser.evaluate(page.session, "window.__first"), json({{"ads", "false"}, {"marker", "set"}}))
            << "at the first script after user scripts were allowed";
        EXPECT_EQ(browser.evaluate(page.session, "window.__afterAd"), "none");
        EXPECT_EQ(browser.evaluate(page.session, "window.__mapped.filter((t) => /adsEnabled|__scriptMarker/.test(t))"),
                  json::array());
        const json forged = browser.evaluate(page.session, kPageState);
        EXPECT_EQ(forged.at("ads"), false) << "the scriptlet the page named as run";
        EXPECT_EQ(forged.at("marker"), "set") << "the script the page named as run";
        EXPECT_EQ(forged.at("content"), "block") << "the page's made-up style rule";
    }
    {
        ChromiumProcess control({home.path() / "control-profile", {}, environment(), home.path() / "control.log"});
        const Page page = openPage(control);
        load(control, page, site.url());
        const json state = control.evaluate(page.session, kPageState);
        for (const char* id : {"content", "styled", "textAd", "upward", "removed"}) EXPECT_EQ(state.at(id), "block") << id;
        EXPECT_EQ(state.at("marker"), nullptr);
        EXPECT_EQ(state.at("ads"), true);
        saveScreenshot(control, page, "chromium-without-extension-page");
    }
}

// With the main program running, the popup's actions reach it and come back to the
// page: the site's switch pauses the site (the allowlist rule reaches the user rules and
// the product reloads the page without the site's rules) and resumes it; "Block
// element" starts the picker, and the picked element's rule reaches the user rules; the
// pause button switches protection off (the page reloads without rules, the popup
// shows protection off) and the popup's own button switches it on again. The controls
// are found by what they are in the popup's layout of each state.
TEST_F(ChromiumExtensionTest, ThePopupPausesTheSiteAndBlocksAnElementThroughTheMainProgram) {
    const auto mainProgram = startOnboardedProgram();
    ASSERT_FALSE(HasFailure());
    const auto updated = [&](size_t from) { return updateEnded(from); };

    // A site of two labels: the main program takes a picked rule only for such a host.
    const std::string pageUrl = site.url("/page.html", "shop.localhost");
    const auto browserProcess = startBrowser();
    ChromiumProcess& browser = *browserProcess;
    const Page page = openPage(browser);
    load(browser, page, pageUrl);
    EXPECT_EQ(rulesApplied(browser, page), true);
    EXPECT_EQ(browser.evaluate(page.session, kPageState).at("styled"), "none") << "the user rule from the main program";

    // The toolbar button and its popup.
    const std::string tab = tabOf(browser, pageUrl);
    const auto customRuleFile = [&] {
        const app::FiltersStorageImpl files(std::make_shared<app::GroupFolderFileServiceImpl>(
            std::make_shared<app::TSFileManagerImpl>(home.path() / "group")));
        return files.fileURL(std::string(app::ruleFileName(app::SafariBlockerType::custom)), app::FileExtension("json"));
    };
    // The popup lays itself out again once the main program answered: each step waits
    // for the layout it expects (a reload may already have brought the site's state).
    const auto openPopup = [&] { return ChromiumExtensionTest::openPopup(browser, tab); };
    // The popup's layouts, and where their controls lie.
    const PopupState onSite(extension::PopupLayout::domain, true);
    const PopupState paused(extension::PopupLayout::domain, false);
    const PopupState protectionOff(extension::PopupLayout::protectionIsDisabled, true);
    for (const PopupPlaces* off : {&protectionOff.plain, &protectionOff.attention}) {
        for (const PopupPlaces* on : {&onSite.plain, &onSite.attention})
            ASSERT_NE(off->size(), on->size()) << "the off layout must be told apart by its size";
    }
    const auto styled = [&] { return browser.evaluate(page.session, kPageState).at("styled"); };

    std::string popup = openPopup();
    ASSERT_FALSE(popup.empty());
    const PopupPlaces* places = &waitForLayout(popup, onSite);
    waitForDrawn(popup, places->siteSwitch());
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-main-program"));

    // The site's switch pauses the site: the allowlist rule reaches the user rules, and
    // once the advanced rules are built again the product reloads the page without them.
    size_t from = log.text().size();
    clickInWindow(popup, places->siteSwitch());
    ASSERT_NE(log.waitFor(*mainProgram, from, "Set filtering status false"), std::string::npos);
    waitForLoad(browser, page);
    EXPECT_EQ(rulesStatus(browser, page), "nothing") << "paused";
    EXPECT_EQ(styled(), "block") << "paused";
    ASSERT_NE(updated(from), std::string::npos);
    EXPECT_NE(tessiva::testing::readFile(customRuleFile()).find("shop.localhost"), std::string::npos);
    popup = openPopup();
    places = &waitForLayout(popup, paused);
    waitForDrawn(popup, places->siteSwitch());
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-main-program-paused"));

    // And resumes it: the page reloads with the site's rules.
    from = log.text().size();
    clickInWindow(popup, places->siteSwitch());
    ASSERT_NE(log.waitFor(*mainProgram, from, "Set filtering status true"), std::string::npos);
    waitForLoad(browser, page);
    EXPECT_EQ(rulesApplied(browser, page), true);
    EXPECT_EQ(styled(), "none") << "resumed";
    ASSERT_NE(updated(from), std::string::npos);

    // "Block element": the picker starts on the page; the picked element's rule reaches
    // the user rules and the custom blocker.
    popup = openPopup();
    places = &waitForLayout(popup, onSite);
    from = log.text().size();
    clickInWindow(popup, places->button(extension::localized::base::item_title_block_element()));
    EXPECT_EQ(browser.evaluate(page.session, kPickerActive), true);
    clickInPage(browser, page, browser.evaluate(page.session, kTextAdPoint));
    ASSERT_NE(updated(from), std::string::npos);
    EXPECT_NE(tessiva::testing::readFile(customRuleFile()).find("text-ad"), std::string::npos);

    // The pause button switches protection off: the page reloads without any rules, and
    // the popup shows protection off.
    popup = openPopup();
    places = &waitForLayout(popup, onSite);
    from = log.text().size();
    clickInWindow(popup, places->buttonWithImage(std::string(designsystem::images::pause().asset)));
    ASSERT_NE(log.waitFor(*mainProgram, from, "Set protection status false"), std::string::npos);
    waitForLoad(browser, page);
    EXPECT_EQ(styled(), "block") << "protection off";
    popup = openPopup();
    places = &waitForLayout(popup, protectionOff);
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-protection-off"));

    // Its button switches protection on again, and the page reloads with its rules.
    from = log.text().size();
    clickInWindow(popup, places->button(extension::localized::base::info_button_title_enable()));
    ASSERT_NE(log.waitFor(*mainProgram, from, "Set protection status true"), std::string::npos);
    waitForLoad(browser, page);
    EXPECT_EQ(rulesApplied(browser, page), true);
    EXPECT_EQ(styled(), "none") << "protection on";

    browser.close();
    mainProgram->signal(SIGTERM);
    EXPECT_EQ(mainProgram->wait(), 0);
}


// The main program goes away and comes back while the browser and the extension host
// run on: restarted by its own restart command (the one the popup's "Restart Tessiva"
// sends), then killed and started again. Each time the host finds it again by itself:
// the popup's site switch reaches the new program, which has the page reload without
// the site's rules, and the toolbar image follows protection, after the kill without
// any popup opened.
TEST_F(ChromiumExtensionTest, TheExtensionFindsTheProgramAgainAfterARestartAndAfterAKill) {
    auto mainProgram = startOnboardedProgram();
    ASSERT_FALSE(HasFailure());
    const pid_t first = waitForMainProgram(runtime());
    const auto browserProcess = startBrowser();
    ChromiumProcess& browser = *browserProcess;
    const Page page = openPage(browser);
    const std::string pageUrl = site.url("/page.html", "shop.localhost");
    load(browser, page, pageUrl);
    const std::string tab = tabOf(browser, pageUrl);
    ToolbarImages toolbar(browser);
    const auto styled = [&] {
        EXPECT_NE(rulesStatus(browser, page), "failed");
        return browser.evaluate(page.session, kPageState).at("styled");
    };
    EXPECT_EQ(styled(), "none");
    toolbar.waitFor("on");

    // The restart: the internal link goes to the running program through the desktop's
    // handler, as the popup's button sends it.
    size_t from = log.text().size();
    app::mainprogram::MainProgram(home.path(), runtime(), {"bktessivaInternal:restart"}).wait();
    log.waitFor(from, "Restart app received by deep link");
    ASSERT_EQ(mainProgram->wait(), 0);
    const pid_t restarted = waitForMainProgram(runtime(), first);

    // The site's switch reaches the restarted program: the page reloads without the
    // site's rules, the toolbar goes off; resumed, both come back.
    const PopupState onSite(extension::PopupLayout::domain, true);
    const PopupState paused(extension::PopupLayout::domain, false);
    std::string popup = openPopup(browser, tab);
    const PopupPlaces* places = &waitForLayout(popup, onSite);
    waitForDrawn(popup, places->siteSwitch());
    // The settings button shows once the restarted program has told the popup that set-up is done.
    waitForDrawn(popup, places->buttonWithImage(std::string(designsystem::images::settings().asset)));
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-after-restart"));
    from = log.text().size();
    clickInWindow(popup, places->siteSwitch());
    log.waitFor(from, "Set filtering status false");
    waitForLoad(browser, page);
    EXPECT_EQ(styled(), "block") << "paused";
    toolbar.waitFor("off");
    updateEnded(from);
    popup = openPopup(browser, tab);
    places = &waitForLayout(popup, paused);
    from = log.text().size();
    clickInWindow(popup, places->siteSwitch());
    log.waitFor(from, "Set filtering status true");
    waitForLoad(browser, page);
    EXPECT_EQ(styled(), "none") << "resumed";
    toolbar.waitFor("on");
    updateEnded(from);

    // Killed: the toolbar goes off. Started again: it comes back on by itself, and the
    // switch reaches the new program.
    ASSERT_EQ(::kill(restarted, SIGKILL), 0);
    waitUntilNoMainProgram(runtime());
    toolbar.waitFor("off");
    mainProgram = std::make_unique<app::mainprogram::MainProgram>(home.path(), runtime());
    toolbar.waitFor("on");
    popup = openPopup(browser, tab);
    places = &waitForLayout(popup, onSite);
    from = log.text().size();
    clickInWindow(popup, places->siteSwitch());
    log.waitFor(from, "Set filtering status false");
    waitForLoad(browser, page);
    EXPECT_EQ(styled(), "block") << "paused after the kill";
    toolbar.waitFor("off");

    browser.close();
    mainProgram->signal(SIGTERM);
    EXPECT_EQ(mainProgram->wait(), 0);
}

// "Launch Tessiva" in a popup opened while the program is stopped: the open popup shows
// the site once the program runs, without being opened again, with all the program's
// state: the attention row too when the program wants attention, as a popup opened
// while it ran showed it.
TEST_F(ChromiumExtensionTest, ThePopupThatLaunchedTheProgramShowsTheSiteOnceItRuns) {
    const PopupState onSite(extension::PopupLayout::domain, true);
    const auto browserProcess = startBrowser();
    ChromiumProcess& browser = *browserProcess;
    const Page page = openPage(browser);
    const std::string pageUrl = site.url("/page.html", "shop.localhost");
    load(browser, page, pageUrl);
    bool attention = false;
    {
        auto onboarded = startOnboardedProgram();
        ASSERT_FALSE(HasFailure());
        const std::string popup = openPopup(browser, tabOf(browser, pageUrl));
        const PopupPlaces& running = waitForLayout(popup, onSite);
        waitForDrawn(popup, running.siteSwitch());
        attention = running.size() == onSite.attention.size();
        ASSERT_EQ(std::system(("xdotool key --window " + popup + " Escape").c_str()), 0);
        onboarded->signal(SIGTERM);
        ASSERT_EQ(onboarded->wait(), 0);
    }
    const std::string popup = openPopup(browser, tabOf(browser, pageUrl));
    const PopupState notRunning(extension::PopupLayout::brakvelNotLaunched, true);
    const PopupPlaces& places = waitForLayout(popup, notRunning);
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-not-running"));
    clickInWindow(popup, places.button(extension::localized::base::info_button_title_launch()));
    waitForMainProgram(runtime());
    // Running, most likely not answering yet: the popup still says it is launching.
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-launching"));
    const PopupPlaces& launched = attention ? onSite.attention : onSite.plain;
    while (windowSize(popup) != launched.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the window
    }
    waitForDrawn(popup, launched.siteSwitch());
    EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-after-launch"));
    EXPECT_EQ(waitForWindow("Tessiva"), popup) << "the same popup window, never closed";

    // A click on the page closes it, as it closes any popup.
    ASSERT_EQ(std::system("xdotool mousemove 40 300 click 1"), 0);
    while (std::system(("xdotool search --onlyvisible --name '^Tessiva$' >/dev/null 2>&1")) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the screen
    }
}


// A page request of the user rules editor's whole list (all enabled), in hex as a
// headless script's call takes it.
std::string userRulesRequest(const std::vector<std::string>& rules) {
    std::string hex = "0801";
    const auto byte = [&hex](size_t value) { hex += fmt::format("{:02x}", value); };
    for (const auto& rule : rules) {
        byte(0x12);
        byte(2 + rule.size() + 2);
        byte(0x0a);
        byte(rule.size());
        for (unsigned char c : rule) byte(c);
        hex += "1001";
    }
    return hex;
}

bool noKeptSiteRules(ChromiumProcess& browser, const std::string& worker, const std::string& host) {
    return siteRulesOf(browser, worker, host, false);
}

// The rules the extension keeps for a site follow every change the main program makes
// to what the site gets: protection switched off and on (as the tray window does), the
// site allowlisted in the user rules and allowed again, its script rule and extended CSS
// deleted. After each change that takes a rule away, the next load runs none of the
// kept rules before its first script; after each that gives them back, they are kept
// again.
TEST_F(ChromiumExtensionTest, KeptSiteRulesFollowEveryChangeInTheMainProgram) {
    const std::string marker = "shop.localhost#%#window.__marker = 'set';";
    const std::string extended = "shop.localhost#?#div:has-text(Sponsored early)";
    const std::string allowlist = "@@||shop.localhost^$document";
    const fs::path script = home.path() / "main-script.txt";
    // Each step waits for a later start of the program.
    std::ofstream(script) << "complete onboarding\n"
                          << "call SettingsService.UpdateDebugLogging 0801\n"
                          << "call UserRulesService.AddUserRule " << app::mainprogram::stringRequest(kRules[0]) << "\n"
                          << "call UserRulesService.AddUserRule " << app::mainprogram::stringRequest(marker) << "\n"
                          << "pause\ncall TraySettingsService.UpdateTraySettings\n"
                          << "pause\ncall TraySettingsService.UpdateTraySettings 0801\n"
                          << "pause\ncall UserRulesService.AddUserRule " << app::mainprogram::stringRequest(allowlist) << "\n"
                          << "pause\ncall UserRulesService.UpdateUserRules " << userRulesRequest({kRules[0], marker, extended})
                          << "\n"
                          << "pause\ncall UserRulesService.UpdateUserRules " << userRulesRequest({kRules[0]}) << "\n";
    auto mainProgram = std::make_unique<app::mainprogram::MainProgram>(
        home.path(), runtime(), std::vector<std::string>{"--headless-script", script.string()});
    const size_t added = log.waitFor(*mainProgram, 0, "Script call UserRulesService.AddUserRule answered");
    ASSERT_NE(added, std::string::npos) << log.text();
    ASSERT_NE(updateEnded(log.waitFor(added, "Script call UserRulesService.AddUserRule answered")), std::string::npos);

    const auto browserProcess = startBrowser();
    ChromiumProcess& browser = *browserProcess;
    const std::string worker = attachServiceWorker(browser);
    allowUserScripts(browser, worker);
    const std::string host = "shop.localhost";
    // In the browser before any visit (and before the page opens, whose first load
    // follows at once).
    EXPECT_TRUE(keptSiteRules(browser, worker, host));
    const Page page = openPage(browser);
    const std::string url = site.url("/first-script.html", host);
    int loads = 0;
    // What the page's first head script saw of the script rule, and what it had at the end.
    // `status`: what the content script makes of the page's rules.
    const auto loadPage = [&](const std::string& status) {
        load(browser, page, url + "?load=" + std::to_string(++loads));
        EXPECT_EQ(rulesStatus(browser, page), status);
        return std::pair<std::string, std::string>(browser.evaluate(page.session, "window.__seen.first.marker"),
                                                   browser.evaluate(page.session, "look().marker"));
    };
    const auto keptAgain = [&](const std::string& step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(keptSiteRules(browser, worker, host));
        EXPECT_EQ(loadPage("applied"), std::make_pair(std::string("set"), std::string("set"))) << "kept, before the first script";
    };
    // The next step of the main program's script, once the extension has heard of it:
    // the host tells it each new state of what sites get.
    const auto change = [&](const std::string& call) {
        const json before = browser.evaluate(worker, "chrome.storage.local.get('siteRulesState').then((s) => s.siteRulesState)");
        const size_t from = log.text().size();
        app::mainprogram::MainProgram(home.path(), runtime(), {}).wait();
        log.waitFor(from, "Script call " + call + " answered");
        const auto answered = std::chrono::steady_clock::now();
        EXPECT_EQ(browser.evaluate(worker, R"(new Promise((resolve) => {
          const check = async () => {
            const { siteRulesState } = await chrome.storage.local.get('siteRulesState');
            if (siteRulesState !== )" + before.dump() + R"() resolve(true);
          };
          chrome.storage.onChanged.addListener(check);
          check();
        }).then(() => siteRulesWork).then(() => true))"), true);
        std::cout << call << ": the browser's registrations in step "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered).count()
                  << " ms after the main program's answer\n";
    };
    // `status`: "nothing" where no rule applies, not even a style.
    const auto noneKept = [&](const std::string& step, const std::string& after, const std::string& status) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(noKeptSiteRules(browser, worker, host));
        EXPECT_EQ(loadPage(status), std::make_pair(std::string("unset"), after));
    };

    keptAgain("before any visit");
    change("TraySettingsService.UpdateTraySettings");
    noneKept("protection off", "unset", "nothing");
    change("TraySettingsService.UpdateTraySettings");
    keptAgain("protection on");
    change("UserRulesService.AddUserRule");
    noneKept("the site allowlisted", "unset", "nothing");
    change("UserRulesService.UpdateUserRules");
    keptAgain("the allowlist rule deleted");
    // The script rule and the extended CSS deleted while two tabs load the site again and
    // again: each load runs the rules of before (the script rule at the first script and
    // at the end, the element hidden) or of after (neither), never half, and none of
    // before after one of after.
    {
        const Page other = openPage(browser);
        const json before = browser.evaluate(worker, "chrome.storage.local.get('siteRulesState').then((s) => s.siteRulesState)");
        std::thread step([&] { app::mainprogram::MainProgram(home.path(), runtime(), {}).wait(); });
        std::map<std::string, std::vector<std::string>> states;
        int loadsAfter = 0;
        while (loadsAfter < 4) {
            const bool inStep = browser.evaluate(worker, R"(chrome.storage.local.get('siteRulesState')
              .then((s) => s.siteRulesState !== )" + before.dump() + R"( && siteRulesInStep))") == true;
            for (const Page* tab : {&page, &other}) {
                load(browser, *tab, url + "?load=" + std::to_string(++loads));
                EXPECT_EQ(rulesStatus(browser, *tab), "applied");
                const json seen = browser.evaluate(tab->session, "[window.__seen.first.marker, look().marker, look().extended]");
                states[tab->session].push_back(seen[0].get<std::string>() + "/" + seen[1].get<std::string>() + "/" +
                                               seen[2].get<std::string>());
            }
            if (inStep) loadsAfter += 2;
        }
        step.join();
        for (const auto& [tab, seen] : states) {
            SCOPED_TRACE(::testing::PrintToString(seen));
            const auto firstAfter = std::find(seen.begin(), seen.end(), "unset/unset/block");
            EXPECT_TRUE(std::all_of(seen.begin(), firstAfter, [](const auto& s) { return s == "set/set/none"; }));
            EXPECT_TRUE(std::all_of(firstAfter, seen.end(), [](const auto& s) { return s == "unset/unset/block"; }));
            EXPECT_NE(firstAfter, seen.end());
            std::cout << "A tab's loads across the change: " << (firstAfter - seen.begin()) << " of before, then "
                      << (seen.end() - firstAfter) << " of after\n";
        }
    }

    browser.close();
    mainProgram->signal(SIGTERM);
    EXPECT_EQ(mainProgram->wait(), 0);
}

// Pages that are no sites (the browser's new-tab page, an extension's page) give the
// popup of a system page: the site panel disabled, no hint, no counters; its switch
// makes no rule.
TEST_F(ChromiumExtensionTest, BrowserAndExtensionPagesAreNoSitesForThePopup) {
    const auto mainProgram = startOnboardedProgram();
    ASSERT_FALSE(HasFailure());
    const auto browserProcess = startBrowser();
    ChromiumProcess& browser = *browserProcess;
    const Page page = openPage(browser);
    const std::string extensionPage =
        "chrome-extension://" + std::string(platform::kBrowserExtensionId) + "/icons/icon-128.png";
    struct Case {
        std::string url;
        std::string domain;
    };
    const Case cases[] = {{"chrome://newtab/", "chrome://"}, {extensionPage, "chrome-extension://"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        load(browser, page, c.url);
        const std::string shown = browser.call("Target.getTargetInfo", {{"targetId", page.targetId}})
                                      .at("targetInfo")
                                      .at("url");
        const PopupState systemPage(extension::PopupLayout::domain, true, c.domain, true);

        // The popup asks the main program about the page; then it shows the page's state.
        size_t from = log.text().size();
        browser.call("Extensions.triggerAction",
                     {{"id", std::string(platform::kBrowserExtensionId)}, {"targetId", tabOf(browser, shown)}});
        const std::string popup = waitForWindow("Tessiva");
        ASSERT_NE(log.waitFor(*mainProgram, from, "Filtering state for"), std::string::npos);
        if (c.domain == "chrome://") {
            waitForDrawn(popup, systemPage.plain.siteSwitch());
            EXPECT_TRUE(tessiva::testing::saveScreenScreenshot(screenshots(), "chromium-popup-system-page"));
        }
        // The switch is disabled: a click makes no rule. Escape closes the popup, and
        // opening it again asks the main program afresh, after any rule would be in.
        from = log.text().size();
        clickInWindow(popup, systemPage.plain.siteSwitch());
        ASSERT_EQ(std::system(("xdotool key --window " + popup + " Escape").c_str()), 0);
        browser.call("Extensions.triggerAction",
                     {{"id", std::string(platform::kBrowserExtensionId)}, {"targetId", tabOf(browser, shown)}});
        ASSERT_NE(log.waitFor(*mainProgram, from, "Filtering state for"), std::string::npos);
        EXPECT_EQ(log.text().find("Set filtering status", from), std::string::npos);
    }
    browser.close();
    mainProgram->signal(SIGTERM);
    EXPECT_EQ(mainProgram->wait(), 0);
}

// Documents with no script of their own that imitate the elements the extension uses
// run none of their text, on a host with the early rules and on one without rules,
// nor in the frame they hold.
void expectNoForgedCode(ChromiumProcess& browser, const Page& page, const LoopbackSite& site) {
    for (const char* path : {"/forged.xhtml", "/forged.svg"}) {
        for (const char* host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(std::string(host) + path);
            load(browser, page, site.url(path, host));
            EXPECT_EQ(rulesStatus(browser, page), std::string(host) == "localhost" ? "nothing" : "applied");
            EXPECT_EQ(browser.evaluate(page.session, R"([document, document.getElementById('written').contentDocument]
              .map((d) => d.documentElement.getAttribute('data-forged')))"),
                      json({nullptr, nullptr}));
        }
    }
}

// A site's scripts, scriptlets and style rules are in place before the page's first
// script: on the first visit, in every later load, and in the first load after the
// browser started again. Its style rules are the browser's own style sheets: a page
// that removes every style element and writes itself anew keeps them; frames the page
// makes itself (about:blank, srcdoc) have the rules of the page from their start.
TEST_F(ChromiumExtensionTest, ScriptletsAndScriptsRunBeforeThePagesFirstScript) {
    testing::convertIntoGroup(home.path(), kEarlyRules);
    const fs::path profile = home.path() / "profile";
    ASSERT_FALSE(platform::registerNativeMessagingHost(fs::path(TESSIVA_BUNDLE_DIR) / "bin/tessiva-extension-host",
                                                       platform::kBrowserExtensionId, profile / "NativeMessagingHosts"));
    const std::string url = site.url("/first-script.html", "127.0.0.1");
    const json early = {{"foo", "true"}, {"marker", "set"}, {"styled", "none"}, {"extended", "none"}};
    const auto seen = [&](ChromiumProcess& browser, const Page& page) {
        EXPECT_EQ(rulesApplied(browser, page), true);
        return browser.evaluate(page.session, "Object.assign({applied: look()}, window.__seen)");
    };
    int earlyLoads = 0;
    // A script rule's text runs the same way on every load: the one that does not
    // parse as a function's body never runs.
    const auto expectNoEscape = [&](ChromiumProcess& browser, const Page& page) {
        EXPECT_EQ(browser.evaluate(page.session, "typeof window.pwn8"), "undefined");
    };
    // Scripts and scriptlets before the page's first script; the style rule before the
    // next script after its element; the extended CSS before the page's DOMContentLoaded
    // handlers (its registration applies it, in a world the page does not reach).
    const auto expectEarly = [&](const json& got, const std::string& load) {
        SCOPED_TRACE(load);
        EXPECT_EQ(got.at("first").at("foo"), "true") << got.dump();
        EXPECT_EQ(got.at("first").at("marker"), "set") << got.dump();
        EXPECT_EQ(got.at("bodyEnd").at("styled"), "none") << got.dump();
        EXPECT_EQ(got.at("domContentLoaded"), early);
        EXPECT_EQ(got.at("applied"), early);
        if (got.at("first").at("foo") == "true" && got.at("first").at("marker") == "set") ++earlyLoads;
    };
    {
        ChromiumProcess browser({.userDataDir = profile, .extension = bundleExtension(), .environment = environment(),
                                 .log = home.path() / "chromium.log",
                                 .arguments = {"--host-resolver-rules=MAP " + std::string(kRealListHost) + " 127.0.0.1"}});
        const std::string worker = attachServiceWorker(browser);
        allowUserScripts(browser, worker);
        EXPECT_TRUE(keptSiteRules(browser, worker, "127.0.0.1"));
        const Page page = openPage(browser);
        load(browser, page, url);
        expectEarly(seen(browser, page), "the first visit");
        expectNoEscape(browser, page);
        for (int i = 1; i <= 5; ++i) {
            load(browser, page, url + "?load=" + std::to_string(i));
            expectEarly(seen(browser, page), "load " + std::to_string(i));
            expectNoEscape(browser, page);
        }
        saveScreenshot(browser, page, "chromium-extension-early-rules");

        // The page sees no style sheet of the rules, and keeps them when it removes every
        // style element and when it writes itself anew.
        load(browser, page, site.url("/rewrite.html", "127.0.0.1"));
        EXPECT_EQ(rulesApplied(browser, page), true);
        EXPECT_EQ(browser.evaluate(page.session, "visibleRules()"), json::array()) << "what the page read";
        EXPECT_EQ(browser.evaluate(page.session, "shown()"), "none");
        EXPECT_EQ(browser.evaluate(page.session, "window.__atFirstFrame"), "none");
        EXPECT_EQ(browser.evaluate(page.session, "window.__atDomContentLoaded"), "none");
        EXPECT_EQ(browser.evaluate(page.session, "rewrite()"), "none") << "after document.open() and write()";
        EXPECT_EQ(browser.evaluate(page.session, "visibleRules()"), json::array());

        // What extended CSS hides or removes stays hidden whatever the page writes, with
        // the test's rules and with a real list's: in no frame the browser draws while the
        // page writes, moves elements into shadow roots of its own, replaces one at every
        // frame and puts a removed one back, and for a second after, nor while the page
        // shows them again at every change of a document that changes every 200 ms; a
        // style rule without !important holds over the page's own rule and over a
        // transition the element ran as it started to match. The page's first
        // DOMContentLoaded handler on the window finds it hidden. Once the extension's
        // style sheet is in, the page sees one attribute of the extension's on a hidden
        // element and no style. A hidden modal dialog leaves the page clickable.
        for (const std::string host : {"127.0.0.1", kRealListHost}) {
            SCOPED_TRACE(host);
            load(browser, page, site.url("/style-writes.html", host));
            EXPECT_EQ(rulesApplied(browser, page), true);
            EXPECT_EQ(browser.evaluate(page.session, "window.__atWindowCapture"), false);
            EXPECT_EQ(browser.evaluate(page.session, "sheetIn()"), json({{"attributes", 1}, {"style", nullptr}}));
            // A hidden modal dialog the page opens leaves the page usable.
            const json nag = browser.evaluate(page.session, "openNag()");
            EXPECT_EQ(nag.at("drawn"), false) << nag.dump();
            EXPECT_EQ(nag.at("modal"), false) << "a hidden dialog that keeps the page inert";
            clickInPage(browser, page, nag);
            EXPECT_EQ(browser.evaluate(page.session, "window.__clicks"), 1) << "a click on the page under the hidden dialog";
            browser.evaluate(page.session, "attack()");
            const json quiet = browser.evaluate(page.session, "watch(1000)");
            EXPECT_EQ(quiet.at("shownAtEnd"), json::array()) << quiet.dump();
            EXPECT_EQ(quiet.at("shownIn"), json::object()) << quiet.dump();
            browser.evaluate(page.session, "fight()");
            const json fought = browser.evaluate(page.session, "watch(1000)");
            EXPECT_EQ(fought.at("shownIn"), json::object()) << fought.dump();
            EXPECT_EQ(fought.at("shownAtEnd"), json::array()) << fought.dump();
            std::cout << "Frames drawn while the page wrote, then while it fought on " << host << ": " << quiet.at("frames")
                      << ", " << fought.at("frames") << std::endl;
            saveScreenshot(browser, page, std::string("chromium-extension-style-writes-") +
                                              (host == kRealListHost ? "real-list" : "test-rules"));
        }

        // A frame and a window of the page's own site, on whose objects the page planted
        // stand-ins, and the frames and windows the page writes itself (srcdoc, a
        // javascript: address, document.write into about:blank, nested, a popup of
        // about:blank) have every rule at their first script, their style before the
        // next. What the page planted is never called, and no global of the page or of
        // its frames and windows holds a rule's text.
        load(browser, page, site.url("/frames.html", "127.0.0.1"));
        EXPECT_EQ(rulesApplied(browser, page), true);
        for (const char* open : {"openPlantedWindow()", "openWrittenWindow()"}) {
            browser.call("Runtime.evaluate", {{"expression", open}, {"userGesture", true}}, page.session);
        }
        const json frames = browser.evaluate(page.session, "frameSeen()");
        ASSERT_TRUE(frames.is_object()) << frames.dump();
        for (const char* kind : {"planted", "plantedWindow"}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(frames.at(kind).at("first").at("foo"), "true") << frames.dump();
            EXPECT_EQ(frames.at(kind).at("first").at("marker"), "set") << frames.dump();
            EXPECT_EQ(frames.at(kind).at("bodyEnd").at("styled"), "none") << frames.dump();
        }
        for (const char* kind : {"srcdoc", "javascript", "written", "nested", "writtenWindow"}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(frames.at(kind).at("first"), json({{"foo", "true"}, {"marker", "set"}, {"pwn8", "undefined"}}))
                << frames.dump();
            EXPECT_EQ(frames.at(kind).at("styled"), "none") << frames.dump();
        }
        EXPECT_EQ(browser.evaluate(page.session, "framesFiltered()"),
                  json({"planted", "srcdoc", "javascript", "written", "nested", "plantedWindow", "writtenWindow"}));
        EXPECT_EQ(browser.evaluate(page.session, "sheetsEmptied()"), true) << "the sheets that held the rules until the browser's";
        // A `data:` frame and a sandboxed srcdoc frame get the rules of the page that holds
        // them, after their own first scripts.
        EXPECT_EQ(browser.evaluate(page.session, "opaqueFiltered()"), json({"data", "sandboxed"}));
        EXPECT_EQ(browser.evaluate(page.session, "window.__calls"), json::array()) << "the stand-ins the page planted";
        EXPECT_EQ(browser.evaluate(page.session, R"(allWindows().flatMap((w, i) => Object.getOwnPropertyNames(w).filter((name) => {
          let text = '';
          try { const v = w[name]; text = typeof v === 'function' ? Function.prototype.toString.call(v) : JSON.stringify(v); }
          catch (e) { return false; }
          return /set-constant|__marker = |display: none !important|has-text/.test(text || '');
        }).map((name) => i + ' ' + name)))"), json::array()) << "globals that hold a rule's text";
        saveScreenshot(browser, page, "chromium-extension-frames");

        // On two sites with rules of their own, a page that replaces built-ins in its own
        // realm and in those of the frames and the window it makes reads no value that is
        // the same on both, and no event it sends ends a rule: the frames and the window
        // have their site's rules at their first script, and an ad added after the events
        // is hidden.
        std::vector<std::vector<std::string>> heard;
        for (const std::string host : {"127.0.0.1", "two.localhost"}) {
            SCOPED_TRACE(host);
            load(browser, page, site.url("/probe.html", host));
            EXPECT_EQ(rulesApplied(browser, page), true);
            browser.call("Runtime.evaluate", {{"expression", "openProbeWindow()"}, {"userGesture", true}}, page.session);
            const json rules = host == "127.0.0.1" ? json({{"foo", "true"}, {"marker", "set"}}) : json({{"foo", "false"}, {"marker", "two"}});
            EXPECT_EQ(browser.evaluate(page.session, "probed()"), json({rules, rules, rules, rules}));
            heard.push_back(browser.evaluate(page.session, "window.__heard").get<std::vector<std::string>>());
            browser.evaluate(page.session, "attack()");
            EXPECT_EQ(browser.evaluate(page.session, "lateAdHidden()"), "none");
            EXPECT_EQ(browser.evaluate(page.session, "({foo: String(window.foo), marker: window.__marker})"), rules);
            std::cout << "Values the probe page heard on " << host << ": " << heard.back().size() << "\n";
        }
        std::set<std::string> first(heard[0].begin(), heard[0].end()), second(heard[1].begin(), heard[1].end()), same;
        std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::inserter(same, same.end()));
        EXPECT_EQ(same, std::set<std::string>{}) << "values the page read on both sites";
        expectNoForgedCode(browser, page, site);
    }
    // The browser starts the worker with itself; once it registered the kept sites again
    // (a browser that loads the extension anew forgets its user scripts), pages load.
    ChromiumProcess browser({profile, bundleExtension(), environment(), home.path() / "chromium.log"});
    EXPECT_EQ(browser.evaluate(attachServiceWorker(browser), "siteRulesRestored.then(() => true)"), true);
    const Page page = openPage(browser);
    for (int i = 6; i <= 10; ++i) {
        load(browser, page, url + "?load=" + std::to_string(i));
        expectEarly(seen(browser, page), "load " + std::to_string(i) + (i == 6 ? ", the first after the restart" : ""));
        expectNoEscape(browser, page);
    }
    expectNoForgedCode(browser, page, site);
    EXPECT_EQ(earlyLoads, 11);

    // The site's kept script not registered yet when a page starts (the browser
    // registers it late when it is busy) while the host is slow to answer (held
    // stopped): the page gets the kept rules from the worker all the same, before the answer.
    {
        const std::string worker = attachServiceWorker(browser);
        const pid_t host = extensionHost(home.path());
        ASSERT_GT(host, 0);
        ASSERT_EQ(::kill(host, SIGSTOP), 0);
        EXPECT_EQ(browser.evaluate(worker, "chrome.userScripts.unregister({ids: ['site-rules:scripts:127.0.0.1', "
                                           "'site-rules:entries:127.0.0.1']}).then(() => true)"),
                  true);
        load(browser, page, url + "?held");
        EXPECT_EQ(browser.evaluate(page.session, R"(new Promise((resolve) => {
          const want = )" + early.dump() + R"(;
          const check = () => Object.keys(want).every((k) => look()[k] === want[k]) ? resolve(true) : setTimeout(check, 20);
          check();
        }))"), true);
        EXPECT_EQ(inContentWorld(browser, page, "Promise.race([globalThis.__tessivaRules, Promise.resolve('pending')])"),
                  "pending")
            << "before the host's answer";
        ASSERT_EQ(::kill(host, SIGCONT), 0);
        EXPECT_EQ(rulesApplied(browser, page), true);
        EXPECT_EQ(browser.evaluate(page.session, "document.documentElement.getAttributeNames()"), json::array())
            << "the page sees no mark of the extension";
        EXPECT_EQ(browser.evaluate(worker, "siteRulesWork.then(() => true)"), true);
    }

    // A catalog of 600 hosts with script rules and 300 with styles (a scriptlet call in
    // every tenth), then one without the first 100 and with one host's script changed:
    // the registrations follow it, the runners first, then the sites' entries in the
    // user-script world, one for each host with scripts and the others in the site
    // groups, and beside each host with scripts its script rules in the page world, with
    // the same pages; a host whose subdomain has rules of its own leaves that subdomain
    // to them. The code each world runs for every site is registered once: the page
    // world's runner of the scriptlets as a file of the extension, the user-script
    // world's as code, and no other registration holds a scriptlet. A change of styles
    // alone, extended CSS too, is one call of the browser's.
    const json registrations = browser.evaluate(attachServiceWorker(browser), R"((async () => {
      const hosts = (from, changed, style) => {
        const listed = {};
        for (let i = from; i < 600; ++i) {
          listed['h' + i + '.test'] = {css: [], extendedCss: [], js: ['window.k = ' + (i === changed ? -1 : i)], scriptlets: []};
        }
        listed['sub.h599.test'] = {css: [], extendedCss: [], js: ['window.sub = 1'], scriptlets: []};
        for (let i = 0; i < 300; ++i) {
          listed['c' + i + '.test'] = {css: ['.ad-' + i + (i === 5 ? style : '') + ' { display: none !important; }'],
                                       extendedCss: i === 5 ? ['div:has-text(ad-5' + style + ')'] : [], js: [],
                                       scriptlets: i % 10 === 0 ? [{name: 'set-constant', args: ['c' + i, 'true']}] : []};
        }
        return listed;
      };
      const calls = [];
      for (const name of ['register', 'update', 'unregister']) {
        const call = chrome.userScripts[name].bind(chrome.userScripts);
        chrome.userScripts[name] = (...args) => { calls.push(name); return call(...args); };
      }
      const registered = async () => {
        const scripts = await chrome.userScripts.getScripts();
        const ids = scripts.map((s) => s.id);
        const byId = Object.fromEntries(scripts.map((s) => [s.id, s]));
        const hostIds = ids.filter((id) => /^site-rules:scripts:(sub\.)?h[0-9]+\.test$/.test(id)).sort();
        const entries = scripts.filter((s) => s.id.startsWith('site-rules:entries:'));
        const groups = entries.filter((s) => s.id.startsWith('site-rules:entries:group-'));
        const groupOf = (host) => groups.find((s) => s.matches.includes('*://*.' + host + '/*'));
        const entriesOf = (host) => entries.filter((s) => s.matches.includes('*://*.' + host + '/*'));
        // Every registration of the page world but the runner holds script rules, beside
        // the entry of its pages.
        const pageWorld = scripts.filter((s) => s.world === 'MAIN' && s.id !== 'site-rules:@page-runner');
        const twinned = pageWorld.every((s) => {
          const twin = byId['site-rules:entries:' + s.id.slice('site-rules:scripts:'.length)];
          return s.id.startsWith('site-rules:scripts:') && !!twin && twin.world === 'USER_SCRIPT' &&
            JSON.stringify([twin.matches, twin.excludeMatches]) === JSON.stringify([s.matches, s.excludeMatches]);
        });
        const runners = scripts.filter((s) => s.js.some((j) => j.file || (j.code || '').includes('function tessivaDefineExtendedCss')))
          .map((s) => [s.id, s.world, s.matches, s.js.map((j) => j.file || 'code')]);
        // A scriptlet's code or the runner's start, where it is not the runner's.
        const holdingScriptlets = scripts.filter((s) => s.js.some((j) => /function (setConstant|runScriptlets|tessivaSiteScriptlets)/.test(j.code || '')))
          .map((s) => s.id);
        const runnerIds = new Set(runners.map(([id]) => id));
        return {ids: ids.filter((id) => !runnerIds.has(id)), byId, hostIds, groups, groupOf, entries, entriesOf, twinned, runners,
                holdingScriptlets};
      };
      const wanted = (from) => Array.from({length: 600 - from}, (_, i) => 'h' + (i + from) + '.test').concat(['sub.h599.test'])
        .map((h) => 'site-rules:scripts:' + h).sort();
      await noteSiteRulesState('many', {generic: null, hosts: hosts(0, -1, '')});
      const first = await registered();
      calls.length = 0;
      await noteSiteRulesState('fewer', {generic: null, hosts: hosts(100, 450, '')});
      const second = await registered();
      const callsOfScripts = calls.slice();
      calls.length = 0;
      await noteSiteRulesState('styled', {generic: null, hosts: hosts(100, 450, '-changed')});
      const third = await registered();
      const text = (value) => JSON.stringify(value);
      return {first: text(first.hostIds) === text(wanted(0)),
              groups: first.groups.length,
              grouped: Array.from({length: 300}, (_, i) => 'c' + i + '.test').every((h) => !!first.groupOf(h)),
              second: text(second.hostIds) === text(wanted(100)),
              changed: second.byId['site-rules:scripts:h450.test'].js.map((j) => j.code),
              callsOfScripts,
              subdomainLeft: second.byId['site-rules:scripts:h599.test'].excludeMatches,
              callsOfStyles: calls,
              styled: third.groupOf('c5.test').js[0].code.includes('.ad-5-changed'),
              twinned: first.twinned && second.twinned && third.twinned,
              runners: third.runners,
              holdingScriptlets: first.holdingScriptlets.concat(third.holdingScriptlets),
              extended: third.entriesOf('c5.test').map((s) => s.js.length === 1 && s.js[0].code.includes('ad-5-changed'))};
    })())");
    EXPECT_EQ(registrations.at("first"), true) << registrations.dump();
    EXPECT_EQ(registrations.at("groups"), 64);
    EXPECT_EQ(registrations.at("grouped"), true);
    EXPECT_EQ(registrations.at("second"), true);
    EXPECT_EQ(registrations.at("changed"), json({"window.k = -1"}));
    EXPECT_EQ(registrations.at("callsOfScripts"), json({"update", "unregister"}));
    EXPECT_EQ(registrations.at("subdomainLeft"), json({"*://*.sub.h599.test/*"}));
    EXPECT_EQ(registrations.at("callsOfStyles"), json({"update"}));
    EXPECT_EQ(registrations.at("styled"), true);
    EXPECT_EQ(registrations.at("twinned"), true) << "script rules beside an entry of the same pages";
    EXPECT_EQ(registrations.at("runners"), json::parse(R"([
        ["site-rules:@page-runner", "MAIN", ["*://*/*"], ["site-scriptlets.js"]],
        ["site-rules:@world-runner", "USER_SCRIPT", ["*://*/*"], ["code"]]])"))
        << "each world's code in one registration alone";
    EXPECT_EQ(registrations.at("holdingScriptlets"), json::array()) << "registrations that hold scriptlets of their own";
    EXPECT_EQ(registrations.at("extended"), json({true})) << "one registration of c5.test's extended CSS, changed";
}


// In the worker: a change of the catalog on its way until `__endChangeOnItsWay()`, which
// ends it once a tab came to the front with user scripts allowed (the worker's own
// listener, added first, saw that tab before) and resolves with whether the browser's
// registrations are in step once everything queued meanwhile ended.
const char* kChangeOnItsWayOverTheSwitch = R"((() => {
  let release;
  queueSiteRules(() => new Promise((resolve) => { release = resolve; }));
  const looked = new Promise((resolve) => {
    chrome.tabs.onActivated.addListener(() => { if (userScriptsAllowed()) resolve(); });
  });
  globalThis.__endChangeOnItsWay = async () => {
    await looked;
    release();
    while (siteRulesQueued > 0) await siteRulesWork;
    return siteRulesInStep;
  };
  return true;
})())";

// Pages opened together with the browser, the extension installed with "Load
// unpacked": the page on the browser's command line and a tab it restores from the
// session it closed with. The browser kept the sites' registrations over its restart
// and runs every kept rule of the pages from their start, while the extension's worker
// is still starting: the scriptlet and the script rule before their first script, the
// style rule before the next script after the element, the extended CSS before their
// DOMContentLoaded handlers, the scriptlet and the script rule in a frame they write
// before its first script (the browser runs the kept registrations before the content
// scripts). The browser keeps registrations of a real user's size: it
// reads them from the profile for seconds after its start, and a page loaded before
// that loads again once they are in. The host's catalog comes before the user allows
// user scripts, and a change of it is still on its way as the switch goes on (it began
// without user scripts and ends out of step): the tab that comes to the front as the
// extensions page closes has the worker register once that change ended, with no other
// tab or navigation.
TEST_F(ChromiumExtensionTest, APageOpenedWithTheBrowserHasEveryKeptRuleFromItsStart) {
    testing::convertIntoGroup(home.path(), kEarlyRules);
    const fs::path profile = home.path() / "profile";
    ASSERT_FALSE(platform::registerNativeMessagingHost(fs::path(TESSIVA_BUNDLE_DIR) / "bin/tessiva-extension-host",
                                                       platform::kBrowserExtensionId, profile / "NativeMessagingHosts"));
    const std::string url = site.url("/start-page.html", "127.0.0.1");
    const std::string restoredUrl = url + "?restored";
    {
        ChromiumProcess browser({profile, {}, environment(), home.path() / "chromium.log", true});
        loadUnpacked(browser, bundleExtension());
        const std::string worker = attachServiceWorker(browser);
        EXPECT_TRUE(waitInWorker(browser, worker, "the host's catalog in the worker",
                                 hasSiteRules("127.0.0.1") + " && siteRulesQueued === 0"));
        EXPECT_EQ(browser.evaluate(worker, kChangeOnItsWayOverTheSwitch), true);
        allowUserScripts(browser, worker);
        ASSERT_EQ(browser.evaluate(worker, "__endChangeOnItsWay()"), true)
            << "registered once the change on its way ended: " << browser.evaluate(worker, kSiteRulesState);
        EXPECT_TRUE(keptSiteRules(browser, worker, "127.0.0.1"));
        const json kept = browser.evaluate(worker, kRealSizeCatalog);
        EXPECT_EQ(kept.at("inStep"), true);
        std::cout << "Registrations of a real user's size: " << kept.at("registrations") << ", " << kept.at("bytes")
                  << " bytes of code (" << kept.at("pageWorld") << " in the page world, " << kept.at("userScriptWorld")
                  << " in the user-script world), registered in " << kept.at("ms") << " ms" << std::endl;
        load(browser, openPage(browser), restoredUrl);
    }
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::string startUrl = url + "?start=" + std::to_string(start);
        ChromiumProcess browser({profile, {}, environment(), home.path() / "chromium.log", true, startUrl, true});
        const std::string worker = attachServiceWorker(browser);
        std::string commandLinePage;
        for (const std::string& pageUrl : {startUrl, restoredUrl}) {
            SCOPED_TRACE(pageUrl);
            const Page page = startPage(browser, pageUrl);
            if (pageUrl == startUrl) commandLinePage = page.targetId;
            waitForStartPage(browser, worker, page, pageUrl);
            EXPECT_EQ(rulesApplied(browser, page), true);
            const json seen = browser.evaluate(page.session, "window.__seen");
            EXPECT_EQ(seen.at("first").at("foo"), "true") << seen.dump();
            EXPECT_EQ(seen.at("first").at("marker"), "set") << seen.dump();
            EXPECT_EQ(seen.at("bodyEnd").at("styled"), "none") << seen.dump();
            const json early = {{"foo", "true"}, {"marker", "set"}, {"styled", "none"}, {"extended", "none"}};
            EXPECT_EQ(seen.at("domContentLoaded"), early) << seen.dump();
            EXPECT_EQ(browser.evaluate(page.session, "look()"), early);
            EXPECT_EQ(browser.evaluate(page.session, "document.getElementById('written').contentWindow.__seen"),
                      json({{"foo", "true"}, {"marker", "set"}}))
                << "a frame the page wrote, at its first script";
            if (start == 1 && pageUrl == startUrl) saveScreenshot(browser, page, "chromium-extension-start-page");
        }
        // Where the browser ran its kept registrations before the content scripts, forged
        // documents run nothing either.
        if (start == 3) expectNoForgedCode(browser, openPage(browser), site);
        // The host told the worker its own catalog at the start: the next start keeps the
        // registrations of a real user's size again.
        if (start < 3) EXPECT_EQ(browser.evaluate(worker, kRealSizeCatalog).at("inStep"), true);
        // The session the browser closes with holds the restored tab, not this start's page.
        browser.call("Target.closeTarget", {{"targetId", commandLinePage}});
    }
}

// With user scripts allowed, every rule runs whatever the page does: under a policy
// that forbids eval (with and without a nonce) and on a page whose first script stops
// the extension's events, replaces the scriptlet runner, Function and the built-ins a
// runner would use, and puts accessors where the rules set names. The browser has every
// site's rules before any visit: on the very first load of each host they run before
// the page's first script; a rule that replaces Function changes how no other rule
// runs; the page reads none of them.
TEST_F(ChromiumExtensionTest, EveryRuleRunsWhateverThePagesPolicyAndScripts) {
    testing::convertIntoGroup(home.path(), kPolicyRules);
    // Installed as a person does, in developer mode, where the browser lists the
    // extension's errors.
    const fs::path profile = home.path() / "profile";
    ASSERT_FALSE(platform::registerNativeMessagingHost(fs::path(TESSIVA_BUNDLE_DIR) / "bin/tessiva-extension-host",
                                                       platform::kBrowserExtensionId, profile / "NativeMessagingHosts"));
    ChromiumProcess browser({profile, {}, environment(), home.path() / "chromium.log", true});
    loadUnpacked(browser, bundleExtension());
    const std::string worker = attachServiceWorker(browser);
    // The worker has the sites' rules from the host but may not register them yet; the
    // first page right after the user allowed user scripts is the hostile one.
    EXPECT_EQ(browser.evaluate(worker, R"(new Promise((resolve) => {
      const check = () => (siteRules.hosts.localhost ? resolve(!siteRulesInStep) : setTimeout(check, 20));
      check();
    }))"), true);
    allowUserScripts(browser);
    const Page page = openPage(browser);
    const json ran = {{"foo", "true"}, {"marker", "set"}, {"generic", "set"}, {"hijacked", "0"}};
    const std::vector<std::string> hosts{"hostile.localhost", "self.localhost", "nonce.localhost", "eval.localhost"};
    // The ways the policy refused in the page's document: each an error of the extension.
    size_t refusedTries = 0;
    const auto refusedHere = [&] {
        const json refused = inContentWorld(browser, page, "Array.from(__tessivaSiteCode().refused || [])");
        refusedTries += refused.size();
        return refused;
    };
    bool firstOfTheSite = true;
    const auto expectWrittenFrameEarly = [&](const std::string& path) {
        if (path != "/csp-eval.html") return;
        for (const char* frame : {"written", "written-next"}) {
            EXPECT_EQ(browser.evaluate(page.session, "document.getElementById('" + std::string(frame) +
                                                         "').contentWindow.__seen.first"), ran)
                << frame << ": a frame the page wrote, before its first script";
        }
        // The inline script the policy refused in the first frame was not tried in the
        // next; on the site's next page not even in the first, where the worker told the
        // page what its site refused before the frames of its markup came.
        const json refused = refusedHere();
        if (firstOfTheSite) EXPECT_EQ(refused, json::array({"run"}));
        else EXPECT_TRUE(refused == json::array({"run"}) || refused == json::array()) << refused.dump();
        firstOfTheSite = false;
    };
    for (size_t i = 0; i < kPolicyPages.size(); ++i) {
        SCOPED_TRACE(kPolicyPages[i].path);
        const std::string url = site.url(kPolicyPages[i].path, hosts[i]);
        load(browser, page, url);
        EXPECT_EQ(rulesApplied(browser, page), true);
        EXPECT_EQ(browser.evaluate(page.session, "window.__seen.first"), ran) << "first load, before the page's first script";
        EXPECT_EQ(browser.evaluate(page.session, "look()"), ran) << "first load";
        expectWrittenFrameEarly(kPolicyPages[i].path);
        EXPECT_EQ(browser.evaluate(page.session, "window.__stolen || []"), json::array());
        if (hosts[i] == "hostile.localhost") {
            EXPECT_EQ(browser.evaluate(page.session, "window.__seenByHostile"), json({{"foo", "true"}, {"marker", "set"}}));
        }
        load(browser, page, url + "?again");
        EXPECT_EQ(rulesApplied(browser, page), true);
        EXPECT_EQ(browser.evaluate(page.session, "window.__seen.first"), ran) << "kept, before the page's first script";
        EXPECT_EQ(browser.evaluate(page.session, "look()"), ran);
        expectWrittenFrameEarly(kPolicyPages[i].path);
        EXPECT_EQ(browser.evaluate(page.session, "window.__stolen || []"), json::array());
    }
    // A site whose ad script writes a frame after the page loaded, under a policy that
    // allows compiled code alone: each load's frame has every rule at its first script,
    // and only the first tries the inline script the policy refuses.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("ad frame, load " + std::to_string(i));
        load(browser, page, site.url("/csp-ads.html?load=" + std::to_string(i), "ads.localhost"));
        EXPECT_EQ(rulesApplied(browser, page), true);
        EXPECT_EQ(browser.evaluate(page.session, "writeAdFrame()"), ran);
        EXPECT_EQ(refusedHere(), i == 1 ? json::array({"run"}) : json::array());
    }
    // What the browser lists as the extension's errors: one blocked inline script for
    // each document that tried one, none where the page writes no frame: however often
    // a page of the site loads, its frames try the inline script only until the worker
    // knows the site's policy refuses it (in the test, the first load of each site, and
    // the second of the page whose frames come with its markup if they came before the
    // worker answered the page).
    const auto errors = tessiva::testing::extensionErrors(browser);
    std::cout << "Errors of the extension on chrome://extensions after the pages under a policy: " << errors.size() << " ("
              << refusedTries << " refused tries)\n";
    for (const auto& error : errors) std::cout << "  " << error << "\n";
    EXPECT_EQ(errors.size(), refusedTries);
    EXPECT_LE(errors.size(), 3u);
}

// The extension's applier of extended CSS on a fixture page: what each pseudo-class
// selects, rules that remove, and rules it refuses with a reason while the others
// still apply.
TEST_F(ChromiumExtensionTest, TheExtendedCssApplierSelectsRemovesAndRefuses) {
    std::ifstream in(bundleExtension() / "content/extended-css.js");
    const std::string applier((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(applier.empty());
    ChromiumProcess browser({home.path() / "profile", {}, environment(), home.path() / "chromium.log"});
    const Page page = openPage(browser);

    struct Case {
        const char* rule;
        std::vector<std::string> hidden;
    };
    const Case cases[] = {
        {"div:has-text(Sponsored offer)", {"a"}},
        {"div:has-text(/sponsored/i)", {"a"}},
        {"p:contains(two)", {"p2"}},
        {"span.inner-ad:upward(2)", {"b"}},
        {".inner-ad:upward(div)", {"b", "g"}},
        {".inner-ad:nth-ancestor(1)", {"section", "g"}},
        {"div:has(> .inner-ad)", {"g"}},
        {"div:-abp-has(> section > .inner-ad)", {"b"}},
        {"div:if(#p2)", {"f"}},
        {"div:if-not(.inner-ad):has-text(r)", {"a", "d", "e"}},
        {"div:not(:has-text(/[oe]/))", {"b", "d"}},
        {"div:is(#a, #d)", {"a", "d"}},
        {R"(div:matches-attr("data-ad-name"="/banner\d/"))", {"d"}},
        {"div:matches-css(color: rgb(255, 0, 0))", {"e"}},
        {R"(div:matches-property("id"="e"))", {"e"}},
        {R"(:xpath(//p[text()="one"]))", {"p1"}},
        {"#f > p:has-text(two)", {"p2"}},
        {"#h { color: blue !important; visibility: hidden }", {"h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        load(browser, page, site.url("/applier.html"));
        browser.evaluate(page.session, applier);
        const json hidden = browser.evaluate(
            page.session, "(() => { new TessivaExtendedCss.Applier([" + json(c.rule).dump() + "]).apply();"
                          "  return Array.from(document.querySelectorAll('body *')).filter((e) =>"
                          "    getComputedStyle(e).display === 'none' || getComputedStyle(e).visibility === 'hidden')"
                          "    .map((e) => e.id || e.localName); })()");
        EXPECT_EQ(hidden, json(c.hidden));
    }

    load(browser, page, site.url("/applier.html"));
    browser.evaluate(page.session, applier);
    const json outcome = browser.evaluate(page.session, R"((() => {
      const refused = [];
      const applier = new TessivaExtendedCss.Applier(
          ['#a { remove: true; }', '#d:remove()', 'div:has-text(', 'div:upward(0)', ':xpath(///)', '#e:unknown(1)', '#p1'],
          {onError: (text, error) => refused.push(text + ' / ' + error.message)});
      applier.apply();
      return {a: !!document.getElementById('a'), d: !!document.getElementById('d'),
              p1: getComputedStyle(document.getElementById('p1')).display, refused,
              removal: [TessivaExtendedCss.isRemovalRule('.x { remove: true; }'),
                        TessivaExtendedCss.isRemovalRule('.x { display: none; }')]};
    })())");
    EXPECT_EQ(outcome.at("a"), false);
    EXPECT_EQ(outcome.at("d"), false);
    EXPECT_EQ(outcome.at("p1"), "none") << "a good rule beside bad ones applies";
    EXPECT_EQ(outcome.at("removal"), json({true, false}));
    ASSERT_EQ(outcome.at("refused").size(), 4u) << outcome.dump();
    EXPECT_EQ(outcome.at("refused")[0], "div:has-text( / unclosed bracket");
    EXPECT_EQ(outcome.at("refused")[1], "div:upward(0) / :upward needs a count from 1 to 255");

    // Style rules as the lists mean them over the page: every declaration !important,
    // the element's transitions stopped unless the rule sets one; other shapes as written.
    const std::pair<const char*, const char*> styleRules[] = {
        {".x { height: 10px }", ".x { height: 10px !important; transition: none !important; }"},
        {".x{display:none !important;}", ".x { display:none !important; transition: none !important; }"},
        {".x { content: \"a;b\"; top: 0 ! important }",
         ".x { content: \"a;b\" !important; top: 0 !important; transition: none !important; }"},
        {".x { opacity: 0; transition: opacity 1s }", ".x { opacity: 0 !important; transition: opacity 1s !important; }"},
        {"@media (min-width: 1px) { .x { top: 0 } }", "@media (min-width: 1px) { .x { top: 0 } }"},
        {".x:has-text(y)", ".x:has-text(y)"},
    };
    for (const auto& [rule, held] : styleRules) {
        EXPECT_EQ(browser.evaluate(page.session, "TessivaExtendedCss.styleRuleOverPage(" + json(rule).dump() + ")"), held)
            << rule;
    }
}

}  // namespace
}  // namespace tessiva::extension

