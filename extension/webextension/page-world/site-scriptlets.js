// What the extension's one registration in the page's world does at document start, in
// every web page and frame: it runs the scriptlet calls of the page's host. They come
// from the host's entry in the extension's user-script world (site-world.js), which
// hands them over in an element it adds to the root and takes away in its own step,
// before any script of the page. The build writes this function after a runner of every
// packaged scriptlet, both in one closure (site-scriptlets.js in the extension's
// folder): nothing of them is a global of the page, and the browser holds one copy of
// the runner for every page instead of one in each site's registration.
// eslint-disable-next-line no-unused-vars
function tessivaSiteScriptlets(runScriptlets) {
  'use strict';
  const root = document.documentElement;
  if (!root) return;
  // Taken now: a script rule that runs later replaces nothing this uses.
  const parse = JSON.parse;
  const CODE = 'tessivacode';
  // The entry's element holds its texts in order: the state, the style rules, the
  // scriptlet calls, then each script rule.
  const run = (node) => {
    const texts = node.childNodes;
    const calls = texts.length > 2 ? texts[2].data : undefined;
    if (typeof calls !== 'string' || calls === '[]') return;
    let list;
    try {
      list = parse(calls);
    } catch (e) {
      return;
    }
    runScriptlets(list);
  };
  // Only before any script of the document: no element of the page's own is taken.
  const early = () => document.getElementsByTagNameNS('*', 'script').length === 0;
  // The browser runs this registration before the entries (its id comes first); should
  // an entry have run before it, the second element it leaves in the root is there.
  const children = root.children;
  for (let i = 0; i < children.length; ++i) {
    if (children[i].localName === CODE) {
      if (early()) run(children[i]);
      return;
    }
  }
  // Else the entry's element comes: its callback runs right after the entry's step,
  // before any script of the page. It takes the element that is out of the document by
  // then, which no element of the document's markup is.
  const watch = new MutationObserver((records) => {
    watch.disconnect();
    if (!early()) return;
    for (let r = 0; r < records.length; ++r) {
      const added = records[r].addedNodes;
      for (let i = 0; i < added.length; ++i) {
        const node = added[i];
        if (node.localName === CODE && !node.isConnected && node.parentNode === null) return run(node);
      }
    }
  });
  watch.observe(root, { childList: true });
}
