// The companion script the extension host sends to pages on which the user turned it
// on. It marks the document so that page styles and tests can see it ran.
(function () {
  'use strict';
  var root = document.documentElement;
  if (!root || root.hasAttribute('data-brakvel-extra')) return;
  root.setAttribute('data-brakvel-extra', 'on');
})();
