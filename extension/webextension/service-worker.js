// The browser side of the extension host: one native-messaging port to
// bin/tessiva-extension-host, and the mapping of its messages to the browser's
// pages, tabs, windows and toolbar button. A page is known to the host by its tab's
// id; a navigation of the tab's top frame starts the page anew.
'use strict';

importScripts('scriptlets-runner.js', 'content/extended-css.js', 'site-world.js',
              'in-page.js', 'frame-policies.js', 'site-rules.js', 'page-styles.js');

const HOST_NAME = 'com.brakvel.safari.brakvel';
const ICONS = { on: 'icons/toolbar-on.png', off: 'icons/toolbar-off.png' };

let port = null;
let nextRequestId = 1;
const pendingValidations = new Map();  // requestId -> window id

// Chunks of a message longer than one native frame, joined in index order.
const chunks = new Map();
const joinChunk = (message) => {
  const { chunkId, index, count, data } = message;
  if (!Number.isInteger(index) || !Number.isInteger(count) || count < 1 || index < 0 || index >= count ||
      typeof data !== 'string') {
    console.warn('Extension host: skipped a malformed chunk');
    return null;
  }
  let entry = chunks.get(chunkId);
  if (!entry) {
    entry = { count, parts: new Array(count), received: 0 };
    chunks.set(chunkId, entry);
  }
  if (entry.count !== count) {
    chunks.delete(chunkId);
    console.warn('Extension host: skipped a chunked message whose chunk count changed');
    return null;
  }
  if (entry.parts[index] === undefined) entry.received += 1;
  entry.parts[index] = data;
  if (entry.received < count) return null;
  chunks.delete(chunkId);
  try {
    return JSON.parse(entry.parts.join(''));
  } catch (e) {
    console.warn('Extension host: skipped a chunked message that is no JSON');
    return null;
  }
};

const send = (message) => {
  try {
    connect().postMessage(message);
  } catch (e) {
    console.warn('Extension host: cannot send, ' + e.message);
  }
};

const connect = () => {
  if (port) return port;
  port = chrome.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener(receive);
  port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError;
    console.warn('Extension host disconnected' + (error ? ': ' + error.message : ''));
    port = null;
    chunks.clear();
    pendingValidations.clear();
    siteRulesRequests.clear();
    keptRulesSent.clear();
  });
  return port;
};

const activeTabOf = async (windowId) => {
  const [tab] = await chrome.tabs.query({ active: true, windowId });
  return tab;
};

const answerQuery = async (question) => {
  switch (question.query) {
    case 'pageProperties': {
      const tab = await chrome.tabs.get(question.page).catch(() => null);
      return tab && tab.url !== undefined ? { url: tab.url } : null;
    }
    case 'activeWindow': {
      const window = await chrome.windows.getLastFocused().catch(() => null);
      return window ? { window: window.id } : null;
    }
    case 'activeTab': {
      const tab = await activeTabOf(question.window).catch(() => null);
      return tab ? { tab: tab.id } : null;
    }
    case 'activePage': {
      const tab = await chrome.tabs.get(question.tab).catch(() => null);
      return tab ? { page: tab.id } : null;
    }
    case 'toolbarItem': {
      const window = await chrome.windows.get(question.window).catch(() => null);
      return { available: window !== null };
    }
    case 'openTab': {
      const tab = await chrome.tabs.create({ windowId: question.window, url: question.url, active: question.active === true })
        .catch(() => null);
      return tab ? { tab: tab.id } : null;
    }
    default:
      return null;
  }
};

const validateToolbar = (windowId) => {
  if (typeof windowId !== 'number' || windowId === chrome.windows.WINDOW_ID_NONE) return;
  // A newer question about the window replaces the older ones: the host leaves a
  // question unanswered when the browser outpaces it, and it would stay here for good.
  for (const [id, window] of pendingValidations) if (window === windowId) pendingValidations.delete(id);
  const requestId = nextRequestId++;
  pendingValidations.set(requestId, windowId);
  send({ type: 'validateToolbarItem', window: windowId, requestId });
};

const validateAllToolbars = async () => {
  for (const window of await chrome.windows.getAll()) validateToolbar(window.id);
};

const showValidation = async ({ requestId, enabled, badgeText }) => {
  const windowId = pendingValidations.get(requestId);
  pendingValidations.delete(requestId);
  if (windowId === undefined) return;
  const tab = await activeTabOf(windowId).catch(() => null);
  if (!tab) return;
  await chrome.action.setBadgeText({ tabId: tab.id, text: typeof badgeText === 'string' ? badgeText : '' });
  await (enabled === false ? chrome.action.disable(tab.id) : chrome.action.enable(tab.id));
};

const receive = (raw) => {
  const message = raw && raw.type === 'chunk' ? joinChunk(raw) : raw;
  if (!message || typeof message.type !== 'string') return;
  switch (message.type) {
    case 'dispatch':
      (message.name === 'requestRules' ? noteRulesAnswer(message.userInfo) : Promise.resolve(message.userInfo))
        .then((userInfo) => chrome.tabs.sendMessage(message.page, { name: message.name, userInfo: userInfo || {} }))
        .catch(() => {});
      break;
    case 'siteRulesState':
      noteSiteRulesState(message.state, message.catalog);
      break;
    case 'reloadPage':
      // A page is its tab: the popup's switches reload it to show what they changed. The
      // host tells the rules that hold after the switch before it asks for the reload,
      // so the page loads once they are registered.
      if (Number.isInteger(message.page)) {
        queueSiteRules(() => {}).then(() => chrome.tabs.reload(message.page)).catch(() => {});
      }
      break;
    case 'query':
      answerQuery(message)
        .catch(() => null)
        .then((result) => send({ type: 'reply', requestId: message.requestId, result }));
      break;
    case 'toolbarItemsNeedUpdate':
      validateAllToolbars();
      break;
    case 'toolbarValidation':
      showValidation(message);
      break;
    case 'setToolbarImage':
      if (ICONS[message.image]) {
        activeTabOf(message.window)
          .then((tab) => chrome.action.setIcon(tab ? { tabId: tab.id, path: ICONS[message.image] }
                                                   : { path: ICONS[message.image] }))
          .catch(() => {});
      }
      break;
    default:
      console.warn('Extension host: skipped a message of unknown type ' + message.type);
  }
};

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  // The extension's own page saw user scripts allowed: it hears back once every site's
  // rules are registered, and says so only then.
  if (message && message.name === 'userScriptsAllowed' && typeof sender.url === 'string' &&
      sender.url.startsWith(chrome.runtime.getURL(''))) {
    settleSiteRules().then(sendResponse);
    return true;
  }
  if (!sender.tab || !message || typeof message.name !== 'string') return;
  // The content script's rules for its page's own world: run by the browser, never
  // handed through the page.
  if (message.name === 'runInPage') {
    runInPage(pageTarget(sender), pageWork(message.userInfo)).then(sendResponse, (e) => {
      console.warn('Cannot run rules in the page: ' + e.message);
      sendResponse(null);
    });
    return true;
  }
  if (message.name === 'insertStyle') {
    const info = message.userInfo || {};
    const rules = Array.isArray(info.rules) ? info.rules.filter((rule) => typeof rule === 'string') : [];
    // A document gone meanwhile is no fault: the frame says what did not apply. Once the
    // browser's sheet is in, the one the document's registration held the rules in
    // until then is emptied.
    const target = pageTarget(sender);
    addStyles(target, sender.documentId, rules)
      .then((css) => inDocumentWorld(target, 'globalThis.__tessivaEmptyBridge && globalThis.__tessivaEmptyBridge()')
        .then(() => ({ css })))
      .then(sendResponse, () => sendResponse(null));
    return true;
  }
  if (message.name === 'framesRefused') {
    noteFramesRefused(sender.origin, message.userInfo);
    return;
  }
  if (message.name === 'requestRules' && message.userInfo) noteRulesRequest(sender, message.userInfo);
  send({ type: 'message', page: sender.tab.id, name: message.name, userInfo: message.userInfo || {} });
});

// A document's style rules from the catalog go in as the browser commits it, before
// the page's content script could ask; not while a change of the host's rules may be
// on its way to documents, which run the rules of one state.
chrome.webNavigation.onCommitted.addListener(({ tabId, documentId, url }) => {
  const host = tabId >= 0 && typeof documentId === 'string' && siteRulesInStep ? siteRulesHost(url) : null;
  const now = host ? keptEntry(siteRules, host) : null;
  const before = now && siteRulesBefore ? keptEntry(siteRulesBefore, host) : null;
  if (!now || (siteRulesBefore && (!before || before.ran !== now.ran))) return;
  const css = strings(now.payload.css).map(TessivaExtendedCss.styleRuleOverPage);
  if (css.length > 0) addStyles({ tabId, documentIds: [documentId] }, documentId, css).catch(() => {});
});

// User scripts may have been allowed since the worker last looked: the sites' rules are
// registered before a page comes, the host a navigation loads first.
chrome.webNavigation.onBeforeNavigate.addListener(({ tabId, frameId, url }) => {
  bringSiteRulesInStep(siteRulesHost(url));
  if (frameId === 0 && tabId >= 0) send({ type: 'navigate', page: tabId, url });
});
chrome.tabs.onCreated.addListener(() => bringSiteRulesInStep());

// A closed tab's page is gone for good: the host forgets what it kept for it. A host
// that is not running keeps nothing, so it is not started for this.
chrome.tabs.onRemoved.addListener((tabId) => {
  if (port) send({ type: 'pageClosed', page: tabId });
});

chrome.webNavigation.onCommitted.addListener(({ tabId, frameId }) => {
  if (frameId !== 0) return;
  chrome.tabs.get(tabId).then((tab) => validateToolbar(tab.windowId)).catch(() => {});
});
chrome.tabs.onActivated.addListener(({ windowId }) => {
  bringSiteRulesInStep();
  validateToolbar(windowId);
});
chrome.windows.onFocusChanged.addListener((windowId) => {
  bringSiteRulesInStep();
  validateToolbar(windowId);
});

// The popup shows the page of the clicked window: its toolbar is validated first, which
// tells the host the page. The window's bounds let the host put the popup under the
// browser's toolbar when the button was not clicked with the pointer.
chrome.action.onClicked.addListener(async (tab) => {
  validateToolbar(tab.windowId);
  const window = await chrome.windows.get(tab.windowId).catch(() => null);
  const bounds = window && ['left', 'top', 'width', 'height'].every((key) => Number.isInteger(window[key]))
    ? { left: window.left, top: window.top, width: window.width, height: window.height }
    : undefined;
  send({ type: 'popover', window: tab.windowId, tab: tab.id, bounds });
});

// The worker starts with the browser (a listener of its start), so the sites' rules are
// registered again before most pages load; the tabs that loaded before load again once
// they are in.
let startedWithBrowser;
const startupReloads = new Promise((resolve) => { startedWithBrowser = resolve; })
  .then(() => siteRulesRestored).then(reloadTabsLoadedBeforeRules);
chrome.runtime.onStartup.addListener(() => startedWithBrowser());
const siteRulesRestored = restoreSiteRules();

connect();
