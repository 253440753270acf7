// The companion script the extension host sends to the top page of sites on which the
// user turned it on. The product needs nothing of it in the page, so it changes nothing
// there and leaves no mark a page could read.
