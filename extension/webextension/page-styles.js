// Style rules as the browser's own style sheets: `chrome.scripting.insertCSS` with the
// user's origin. No script of the page sees them or can take them away, and they stay
// over a document the page writes anew; a user sheet's !important declarations come
// before the page's own. A rule goes into a document once, however often it comes (at
// the navigation's commit from the catalog, with the site's kept rules, with the answer).
'use strict';

const STYLED_DOCUMENTS_LIMIT = 256;  // the documents styled last
const styledDocuments = new Map();  // documentId -> Set of the rules added

const rulesAddedTo = (documentId) => {
  if (typeof documentId !== 'string') return new Set();
  let added = styledDocuments.get(documentId);
  if (!added) {
    added = new Set();
    styledDocuments.set(documentId, added);
    if (styledDocuments.size > STYLED_DOCUMENTS_LIMIT) styledDocuments.delete(styledDocuments.keys().next().value);
  }
  return added;
};

// Adds the rules the document does not have yet; the text of the sheet added ('' for none).
const addStyles = async (target, documentId, rules) => {
  const added = rulesAddedTo(documentId);
  const fresh = rules.filter((rule) => !added.has(rule));
  if (fresh.length === 0) return '';
  fresh.forEach((rule) => added.add(rule));
  const css = fresh.join('\n');
  try {
    await chrome.scripting.insertCSS({ target, css, origin: 'USER' });
  } catch (e) {
    fresh.forEach((rule) => added.delete(rule));
    throw e;
  }
  return css;
};
