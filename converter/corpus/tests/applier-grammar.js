// Compiles rule contents with the page's extended-CSS applier, outside a page: reads a
// JSON array of contents from the file named first, writes for each
// {"error": message or null, "css": [the plain CSS the applier hands the page's selector engine]}.
'use strict';
const fs = require('fs');
const path = require('path');

let handed = [];
globalThis.document = {
  createDocumentFragment: () => ({ querySelector: (css) => { handed.push(css); return null; } }),
  createExpression: () => ({}),
};
require(path.resolve(process.argv[3]));
const { compileRule } = globalThis.TessivaExtendedCss;

const results = JSON.parse(fs.readFileSync(process.argv[2], 'utf8')).map((content) => {
  handed = [];
  try {
    compileRule(content);
    return { error: null, css: handed };
  } catch (e) {
    return { error: String(e && e.message ? e.message : e), css: handed };
  }
});
process.stdout.write(JSON.stringify(results));
