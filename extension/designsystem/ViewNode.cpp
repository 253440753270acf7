/*
 * Builds view-tree values and searches them. The factory functions fill a fresh Node with a kind
 * and the fields given for it, and leave the rest at their defaults. The queries other than
 * sameShape rest on flatten, which returns pointers into the caller's tree, so that tree must
 * outlive the results and its child vectors must not change meanwhile.
 */
#include "extension/designsystem/ViewNode.h"

namespace tessiva::designsystem {

Node vstack(std::vector<Node> children, double spacing, HorizontalAlignment alignment) {
    Node node;
    node.kind = NodeKind::vstack;
    node.children = std::move(children);
    node.spacing = spacing;
    node.horizontalAlignment = alignment;
    return node;
}

Node hstack(std::vector<Node> children, double spacing, VerticalAlignment alignment) {
    Node node;
    node.kind = NodeKind::hstack;
    node.children = std::move(children);
    node.spacing = spacing;
    node.verticalAlignment = alignment;
    return node;
}

Node spacer(double minLength) {
    Node node;
    node.kind = NodeKind::spacer;
    node.minLength = minLength;
    return node;
}

Node divider(ColorRef color) {
    Node node;
    node.kind = NodeKind::divider;
    // The line's colour travels in background, the field a renderer has to read for a divider.
    node.background = color;
    return node;
}

Node textNode(std::string text, Font font) {
    Node node;
    node.kind = NodeKind::text;
    node.text = TextData{std::move(text), font, false, HorizontalAlignment::leading};
    return node;
}

Node imageNode(ImageRef image) {
    Node node;
    node.kind = NodeKind::image;
    node.image = image;
    return node;
}

Node progressNode() {
    Node node;
    node.kind = NodeKind::progress;
    return node;
}

namespace {

void collect(const Node& node, std::vector<const Node*>& out) {
    // Adding the parent before its children gives the root-first order: a root with children A
    // (holding C) and B yields root, A, C, B.
    out.push_back(&node);
    for (const Node& child : node.children) collect(child, out);
}

}  // namespace

std::vector<const Node*> flatten(const Node& root) {
    std::vector<const Node*> out;
    collect(root, out);
    return out;
}

std::vector<std::string> texts(const Node& root) {
    std::vector<std::string> out;
    for (const Node* node : flatten(root)) {
        if (node->text) out.push_back(node->text->text);
    }
    return out;
}

const Node* findNode(const Node& root, const std::function<bool(const Node&)>& match) {
    for (const Node* node : flatten(root)) {
        if (match(*node)) return node;
    }
    return nullptr;
}

const Node* findButtonWithText(const Node& root, const std::string& text) {
    // The innermost button holding the text: rows nest no buttons, so the first from
    // the bottom of the path is the one clicked.
    const Node* found = nullptr;
    for (const Node* node : flatten(root)) {
        if (node->kind != NodeKind::button) continue;
        // The loop runs on after a match, so a later button replaces an earlier one. An outer
        // button comes before the one nested in it, so the inner wins; of two separate buttons
        // with equal text, the last wins.
        if (findNode(*node, [&](const Node& n) { return n.text && n.text->text == text; })) found = node;
    }
    return found;
}

const Node* findButtonWithImage(const Node& root, std::string_view asset) {
    const Node* found = nullptr;
    for (const Node* node : flatten(root)) {
        if (node->kind != NodeKind::button) continue;
        if (findNode(*node, [&](const Node& n) { return n.image && n.image->asset == asset; })) found = node;
    }
    return found;
}

bool sameShape(const Node& a, const Node& b) {
    // Equal child counts are settled first, which keeps the index into b in range below.
    if (a.kind != b.kind || a.children.size() != b.children.size()) return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        if (!sameShape(a.children[i], b.children[i])) return false;
    }
    return true;
}

}  // namespace tessiva::designsystem
