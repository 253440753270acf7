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
  if (globalThis.__tessivaScriptlets) return;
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
  globalThis.__tessivaScriptlets = {
    has: (name) => lookup(name) !== undefined,
    run: (name, args) => {
      const fn = lookup(name);
      if (!fn) return false;
      try { fn(...(args || [])); } catch (e) { }
      return true;
    },
  };
})();
`;
writeFileSync(output, runner);
console.log(`scriptlet runner: ${Object.keys(table).length} names`);
