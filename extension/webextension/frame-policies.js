// What the sites' policies refused of the ways a frame the page writes runs its site's
// code (an inline script, compiled code): each refused try is a blocked-script report to
// the site and an error on the browser's extensions page. The frames' content scripts
// tell the worker, which keeps it by origin for the browser's session and hands it to
// each later document of that origin with its kept rules: its frames try those ways
// last, or not at all when the site refused both.
'use strict';

const FRAME_POLICIES_KEY = 'framesRefused';
const FRAME_POLICIES_LIMIT = 256;  // origins kept
const FRAME_WAYS = ['run', 'compile'];
const framePolicies = new Map();  // origin -> the ways refused there
const framePoliciesLoaded = chrome.storage.session.get(FRAME_POLICIES_KEY).then((stored) => {
  const kept = stored[FRAME_POLICIES_KEY];
  if (!kept || typeof kept !== 'object') return;
  for (const [origin, ways] of Object.entries(kept)) {
    if (Array.isArray(ways)) framePolicies.set(origin, FRAME_WAYS.filter((way) => ways.includes(way)));
  }
}, () => {});

const refusedWaysOf = (origin) => framePolicies.get(origin) || [];

// A frame of `origin` found its policy refuses `refused` and allows `worked` (or nothing).
const noteFramesRefused = (origin, userInfo) => framePoliciesLoaded.then(() => {
  if (typeof origin !== 'string' || !userInfo) return undefined;
  const ways = new Set(refusedWaysOf(origin));
  for (const way of Array.isArray(userInfo.refused) ? userInfo.refused : []) if (FRAME_WAYS.includes(way)) ways.add(way);
  if (FRAME_WAYS.includes(userInfo.worked)) ways.delete(userInfo.worked);
  framePolicies.delete(origin);
  if (ways.size > 0) framePolicies.set(origin, FRAME_WAYS.filter((way) => ways.has(way)));
  if (framePolicies.size > FRAME_POLICIES_LIMIT) framePolicies.delete(framePolicies.keys().next().value);
  return chrome.storage.session.set({ [FRAME_POLICIES_KEY]: Object.fromEntries(framePolicies) });
}).catch(() => {});
