// Writes the scriptlet runner that the page script uses: every scriptlet of the
// package's resource modules, with the helpers they depend on, in one script that
// defines globalThis.__tessivaScriptlets. Run at build time:
//   node make-runner.mjs <resources folder> <output file>
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

const [resources, output] = process.argv.slice(2);
if (!resources || !output) {
  console.error('usage: make-runner.mjs <resources folder> <output file>');
  process.exit(2);
}
const { builtinScriptlets } = await import(pathToFileURL(join(resources, 'scriptlets.js')).href);

const sources = [];
const table = {};
const seen = new Set();
for (const entry of builtinScriptlets) {
  const fn = entry.fn;
  if (typeof fn !== 'function' || !fn.name) continue;
  if (!seen.has(fn.name)) {
    seen.add(fn.name);
    sources.push(fn.toString());
  }
  if (!entry.name.endsWith('.js')) continue;
  for (const name of [entry.name, ...(entry.aliases || [])]) table[name] = fn.name;
}
const calls = Object.entries(table)
  .map(([name, fn]) => `  ${JSON.stringify(name)}: ${fn},`)
  .join('\n');
const runner = `// Generated at build time from the packaged scriptlet modules; not edited by hand.
(function () {
  'use strict';
  // Whole in itself (every scriptlet and helper inside, nothing from around it): the
  // extension's worker hands its text to the browser to run in a page's own world.
  // Whether each call's scriptlet exists; with \`onlyLook\` nothing runs.
  function runScriptlets(calls, onlyLook) {
    'use strict';
    const scriptletGlobals = {};
${sources.join('\n')}
    const table = {
${calls}
    };
    // A name as the rules give it: a foreign-syntax prefix and the ".js" ending optional.
    const lookup = (name) => {
      const bare = String(name).replace(/^ubo-/, '');
      return table[bare] || table[bare + '.js'];
    };
    return (Array.isArray(calls) ? calls : []).map((call) => {
      const fn = call && typeof call.name === 'string' ? lookup(call.name) : undefined;
      if (!fn) return false;
      if (!onlyLook) {
        try { fn(...(Array.isArray(call.args) ? call.args : [])); } catch (e) { }
      }
      return true;
    });
  }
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
