// Writes the scriptlet runner that the page script uses: every scriptlet of the
// package's resource modules, with the helpers they depend on, in one script that
// defines globalThis.__tessivaScriptlets. With a start function and a second output it
// also writes the browser extension's runner for the page's world: the same scriptlets
// and that start, in one closure that defines no global.
// Run at build time:
//   node make-runner.mjs <resources folder> <output file> [<page world start> <page world output>]
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

const [resources, output, pageStart, pageOutput] = process.argv.slice(2);
if (!resources || !output || (pageStart && !pageOutput)) {
  console.error('usage: make-runner.mjs <resources folder> <output file> [<page world start> <page world output>]');
  process.exit(2);
}
const { builtinScriptlets } = await import(pathToFileURL(join(resources, 'scriptlets.js')).href);

// The function of each name, and the names rules call them by.
const functions = {};
const table = {};
for (const entry of builtinScriptlets) {
  const fn = entry.fn;
  if (typeof fn !== 'function' || !fn.name) continue;
  if (!Object.hasOwn(functions, fn.name)) functions[fn.name] = fn.toString();
  if (!entry.name.endsWith('.js')) continue;
  for (const name of [entry.name, ...(entry.aliases || [])]) table[name] = fn.name;
}

// The text of a runner function holding `sources` (function declarations) under the
// names of `table` (name -> function name). Whole in itself: every scriptlet and helper
// inside, nothing from around it. It returns whether each call's scriptlet exists; with
// `onlyLook` nothing runs. It takes no method of the page's built-ins to go through
// the calls.
const runnerText = (sources, names) => `function runScriptlets(calls, onlyLook) {
    'use strict';
    const scriptletGlobals = {};
${sources.join('\n')}
    const table = {
      __proto__: null,
${Object.keys(names).map((name) => `      ${JSON.stringify(name)}: ${names[name]},`).join('\n')}
    };
    // A name as the rules give it: a foreign-syntax prefix and the ".js" ending optional.
    const lookup = (name) => {
      const bare = name.startsWith('ubo-') ? name.slice(4) : name;
      return table[bare] || table[bare + '.js'];
    };
    const found = [];
    const list = Array.isArray(calls) ? calls : [];
    for (let i = 0; i < list.length; ++i) {
      const call = list[i];
      const fn = call && typeof call.name === 'string' ? lookup(call.name) : undefined;
      found[i] = !!fn;
      if (!fn || onlyLook) continue;
      const args = Array.isArray(call.args) ? call.args : [];
      try { fn(...args); } catch (e) { }
    }
    return found;
  }`;

const runner = `// Generated at build time from the packaged scriptlet modules; not edited by hand.
(function () {
  'use strict';
  ${runnerText(Object.values(functions), table)}
  if (globalThis.__tessivaScriptlets) return;
  globalThis.__tessivaScriptlets = {
    has: (name) => runScriptlets([{ name }], true)[0],
    run: (name, args) => runScriptlets([{ name, args }])[0],
    runAll: runScriptlets,
  };
})();
`;
writeFileSync(output, runner);
console.log(`scriptlet runner: ${Object.keys(table).length} names`);

if (pageOutput) {
  // The page world's runner of the browser extension's sites: every scriptlet and the
  // start that hands it the page's calls, in one closure that sets no global.
  const start = readFileSync(pageStart, 'utf8');
  const page = `// Generated at build time from the packaged scriptlet modules; not edited by hand.
(() => {
  'use strict';
  ${runnerText(Object.values(functions), table)}
${start}
  tessivaSiteScriptlets(runScriptlets);
})();
`;
  writeFileSync(pageOutput, page);
  console.log(`page world's scriptlet runner: ${Object.keys(table).length} names`);
}
