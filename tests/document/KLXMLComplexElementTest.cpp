// Tree operations of the element base: linking, replacing, wrapping,
// detaching, deleting, searching, and every refusal with who owns what
// afterwards (run under ASan/LSan to catch double frees and leaks).
#include "document/KLXMLComplexElement.h"
#include "document/KLXMLGenericElement.h"
#include "document/KLXMLGenericText.h"
#include "document/KLXMLGenericWhitespace.h"
#include "document/KLXML_Comment2.h"
#include "document/KLXML_ProcInst2.h"

#include "core/KLException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Counts its destructions, so that "deleted exactly once" can be checked.
struct CountedElement : KLXMLComplexElement {
    // deaths is held by reference, so the counter must outlive every element that uses it.
    CountedElement(const std::string& name, int& deaths, bool leaf = false)
        : KLXMLComplexElement(name, leaf, false), deaths_(deaths)
    {}
    // Counts each destruction, whichever owner deletes the node.
    ~CountedElement() override { ++deaths_; }
    int& deaths_;
};

// Refuses every child after it has been linked, as the CSS classes do.
struct RefusingElement : CountedElement {
    using CountedElement::CountedElement;
    // Throws from the hook that runs after linking, so the refused child is already in the tree
    // when the exception leaves.
    void childAdded(KLXMLComplexElement*) override { throw KLException("refused", 1, "src"); }
};

// Comma-joined names of the direct children, in order.
std::string childNames(const KLXMLComplexElement& e)
{
    std::string out;
    for (std::size_t i = 0; i < e.childCount(); ++i)
        out += (i ? "," : "") + e.childAt(i)->name();
    return out;
}

// Runs action and returns the KLException message, or a marker when nothing is thrown; other
// exception types pass through.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const KLException& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace

TEST(KLXMLComplexElement, LinkingSetsParentAndKeepsOrder)
{
    int deaths = 0;
    CountedElement root("root", deaths);
    // appendChild and prependChild return the child they were given, so calls can be chained.
    auto* b = root.appendChild(new CountedElement("b", deaths));
    auto* a = root.prependChild(new CountedElement("a", deaths));
    root.addChild(new CountedElement("c", deaths));
    EXPECT_EQ(childNames(root), "a,b,c");
    EXPECT_EQ(a->parent(), &root);
    EXPECT_EQ(b->parent(), &root);
    EXPECT_EQ(root.parent(), nullptr);
    // A null child is ignored and returned as null, which leaves the count at 3.
    EXPECT_EQ(root.appendChild(nullptr), nullptr);
    EXPECT_EQ(root.prependChild(nullptr), nullptr);
    EXPECT_EQ(root.childCount(), 3u);
}

TEST(KLXMLComplexElement, DestroyingARootDeletesEveryNodeOnce)
{
    int deaths = 0;
    {
        // Only the root has an outside owner here, and every other node belongs to its parent. The
        // one reset must therefore account for all six: root, a, a1, a2, a21 and b.
        auto root = std::make_unique<CountedElement>("root", deaths);
        auto* a = root->appendChild(new CountedElement("a", deaths));
        a->appendChild(new CountedElement("a1", deaths));
        a->appendChild(new CountedElement("a2", deaths))->appendChild(new CountedElement("a21", deaths));
        root->appendChild(new CountedElement("b", deaths));
    }
    EXPECT_EQ(deaths, 6);
}

// Every operation that can refuse, with its message and what is left: a
// refusal before linking leaves the node with the caller, a refusal by
// childAdded leaves it in the tree. Under ASan/LSan a wrong owner shows up as
// a double free or a leak.
TEST(KLXMLComplexElement, RefusalsKeepEveryNodeWithExactlyOneOwner)
{
    using Run = std::function<std::string(KLXMLComplexElement & root, KLXMLComplexElement & inner, int& deaths)>;
    struct Case {
        const char* what;
        Run run;
        const char* message;
        // Names of the root's direct children once the case has run, which shows where any refused
        // node ended up.
        const char* rootChildrenAfter;
    };
    const std::vector<Case> cases = {
        {"append to a leaf",
         [](KLXMLComplexElement& root, KLXMLComplexElement&, int& deaths) {
             // The leaf belongs to root. The refused child stays with the unique_ptr because the
             // refusal comes before linking; the suffix shows up only if it got a parent anyway.
             auto* leaf = root.appendChild(new CountedElement("leaf", deaths, true));
             auto child = std::make_unique<CountedElement>("x", deaths);
             return messageOf([&] { leaf->appendChild(child.get()); }) + (child->parent() == nullptr ? "" : " linked!");
         },
         "child elements not allowed for leaf", "inner,leaf"},
        {"append null to a leaf",
         [](KLXMLComplexElement& root, KLXMLComplexElement&, int& deaths) {
             auto* leaf = root.appendChild(new CountedElement("leaf", deaths, true));
             // A leaf refuses even null, which an ordinary element ignores.
             return messageOf([&] { leaf->appendChild(nullptr); });
         },
         "child elements not allowed for leaf", "inner,leaf"},
        {"prepend to a leaf",
         [](KLXMLComplexElement& root, KLXMLComplexElement&, int& deaths) {
             auto* leaf = root.appendChild(new CountedElement("leaf", deaths, true));
             auto child = std::make_unique<CountedElement>("x", deaths);
             return messageOf([&] { leaf->prependChild(child.get()); });
         },
         "child elements not allowed for leaf", "inner,leaf"},
        {"append self",
         [](KLXMLComplexElement& root, KLXMLComplexElement&, int&) {
             // A node may not become its own child, and nothing is changed.
             return messageOf([&] { root.appendChild(&root); });
         },
         "element cannot contain itself or an ancestor", "inner"},
        {"append an ancestor",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // root is an ancestor of inner, so linking it under inner would make a cycle.
             return messageOf([&] { inner.appendChild(&root); });
         },
         "element cannot contain itself or an ancestor", "inner"},
        {"append a node that has a parent",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int& deaths) {
             // g belongs to inner, and linking it under root too would give it two owners. The
             // call throws, and g stays under inner rather than among root's children.
             auto* grandchild = inner.appendChild(new CountedElement("g", deaths));
             return messageOf([&] { root.appendChild(grandchild); });
         },
         "element already has a parent", "inner"},
        {"prepend a node that has a parent",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // inner is already root's child, so prepending it again is refused rather than
             // treated as a move.
             return messageOf([&] { root.prependChild(&inner); });
         },
         "element already has a parent", "inner"},
        {"replace a child by itself",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // Replacing a child by itself counts as linking a node that already has a parent;
             // inner stays in place and is not deleted.
             return messageOf([&] { root.replaceChild(&inner, &inner); });
         },
         "element already has a parent", "inner"},
        {"replace with null",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // A null replacement throws, unlike a null append, which is ignored.
             return messageOf([&] { root.replaceChild(&inner, nullptr); });
         },
         "Nullelement", "inner"},
        {"replace with an ancestor",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int& deaths) {
             auto* g = inner.appendChild(new CountedElement("g", deaths));
             // The refusal leaves g under inner, and root is not linked into its own subtree.
             return messageOf([&] { inner.replaceChild(g, &root); });
         },
         "element cannot contain itself or an ancestor", "inner"},
        {"replace children with one of them",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // The parent check runs before any child is removed, since inner is still there
             // afterwards.
             return messageOf([&] { root.replaceChildrenWith(&inner); });
         },
         "element already has a parent", "inner"},
        {"wrap a child in itself",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // Wrapping a child in itself is refused by the same parent check as replacing it by
             // itself.
             return messageOf([&] { root.wrapChild(&inner, &inner); });
         },
         "element already has a parent", "inner"},
        {"wrap with null",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int&) {
             // A null wrapper throws instead of being ignored.
             return messageOf([&] { root.wrapChild(&inner, nullptr); });
         },
         "Nullelement", "inner"},
        {"wrap in a leaf",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int& deaths) {
             auto leaf = std::make_unique<CountedElement>("leafwrap", deaths, true);
             // leafwrap stays unlinked and owned by the unique_ptr, and inner is not moved into
             // it.
             return messageOf([&] { root.wrapChild(&inner, leaf.get()); }) +
                    (leaf->parent() == nullptr ? "" : " linked!");
         },
         "child elements not allowed for leafwrap", "inner"},
        {"wrap in the root",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int& deaths) {
             auto* g = inner.appendChild(new CountedElement("g", deaths));
             // g stays under inner, and root is not pulled down into its own subtree.
             return messageOf([&] { inner.wrapChild(g, &root); });
         },
         "element cannot contain itself or an ancestor", "inner"},
        {"childAdded refuses an appended child",
         [](KLXMLComplexElement& root, KLXMLComplexElement&, int& deaths) {
             auto* refusing = root.appendChild(new RefusingElement("refusing", deaths));
             auto* child = new CountedElement("kept", deaths);
             // refusing throws after linking, so child now belongs to refusing and is freed with
             // the tree. Deleting it here as well would be a double free.
             const std::string m = messageOf([&] { refusing->appendChild(child); });
             return m + (child->parent() == refusing ? "" : " unlinked!");
         },
         "refused", "inner,refusing"},
        {"wrapper refuses the wrapped child",
         [](KLXMLComplexElement& root, KLXMLComplexElement& inner, int& deaths) {
             auto* wrapper = new RefusingElement("wrapper", deaths);
             // The wrap is finished before the wrapper's hook throws: wrapper takes inner's place
             // under root and holds inner. From then on the tree owns both, which is why root's
             // children read wrapper.
             const std::string m = messageOf([&] { root.wrapChild(&inner, wrapper); });
             return m + (inner.parent() == wrapper && wrapper->parent() == &root ? "" : " misplaced!");
         },
         "refused", "wrapper"},
        {"childAdded refuses a replacement",
         [](KLXMLComplexElement& root, KLXMLComplexElement&, int& deaths) {
             auto* refusing = root.appendChild(new RefusingElement("refusing", deaths));
             // new is linked under refusing before the refusal, so the tree frees it. Root's own
             // children stay inner and refusing.
             return messageOf([&] { refusing->replaceChildrenWith(new CountedElement("new", deaths)); });
         },
         "refused", "inner,refusing"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int deaths = 0;
        // Each case gets a fresh tree and counter; the unique_ptr frees the whole tree at the end
        // of the iteration.
        auto root = std::make_unique<CountedElement>("root", deaths);
        auto* inner = root->appendChild(new CountedElement("inner", deaths));
        EXPECT_EQ(c.run(*root, *inner, deaths), c.message);
        EXPECT_EQ(childNames(*root), c.rootChildrenAfter);
        std::ostringstream written;
        root->write(written); // the tree is still whole and acyclic
    }
}

TEST(KLXMLComplexElement, ReplaceDeletesTheOldChildAlsoWhenTheNewOneIsRefused)
{
    int deaths = 0;
    RefusingElement root("root", deaths);
    auto* old = new CountedElement("old", deaths);
    // root refuses every child after linking it, so old is in the tree although appendChild threw.
    EXPECT_THROW(root.appendChild(old), KLException); // linked despite the refusal
    auto* replacement = new CountedElement("new", deaths);
    // old is deleted before the refusal of new, which gives the single death counted below, and
    // new stays linked and owned by root.
    EXPECT_THROW(root.replaceChild(old, replacement), KLException);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(childNames(root), "new");
    EXPECT_EQ(replacement->parent(), &root);
}

TEST(KLXMLComplexElement, ReplaceWrapDetachAndDelete)
{
    int deaths = 0;
    CountedElement root("root", deaths);
    auto* a = root.appendChild(new CountedElement("a", deaths));
    auto* b = root.appendChild(new CountedElement("b", deaths));

    CountedElement stranger("stranger", deaths);
    CountedElement unused("unused", deaths);
    // Neither stranger nor unused is root's child, so both calls return false and delete nothing;
    // both live on the stack and must stay unlinked.
    EXPECT_FALSE(root.replaceChild(&stranger, &unused));
    EXPECT_FALSE(root.wrapChild(&stranger, &unused));
    EXPECT_EQ(deaths, 0);

    // replaceChild deletes the old child a, the first death.
    EXPECT_TRUE(root.replaceChild(a, new CountedElement("a2", deaths)));
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(childNames(root), "a2,b");

    auto* wrapper = new CountedElement("w", deaths);
    // wrapper takes b's place among root's children and b becomes its only child.
    EXPECT_TRUE(root.wrapChild(b, wrapper));
    EXPECT_EQ(childNames(root), "a2,w");
    EXPECT_EQ(b->parent(), wrapper);
    EXPECT_EQ(wrapper->parent(), &root);

    // detachChild unlinks b without deleting it, so b has no owner until it is linked again.
    EXPECT_TRUE(wrapper->detachChild(b));
    EXPECT_EQ(b->parent(), nullptr);
    // A second detach finds no such child and returns false.
    EXPECT_FALSE(wrapper->detachChild(b));
    EXPECT_EQ(root.replaceChildrenWith(b), b); // a detached node can be linked again
    EXPECT_EQ(childNames(root), "b");
    EXPECT_EQ(deaths, 3); // a2 and w went with replaceChildrenWith
    // deleteChildren deletes b, the fourth death, while root itself stays.
    root.deleteChildren();
    EXPECT_EQ(root.childCount(), 0u);
    EXPECT_EQ(deaths, 4);
}

TEST(KLXMLComplexElement, FindByNameFollowsDepthInPreOrder)
{
    int deaths = 0;
    CountedElement root("x", deaths);
    auto* c1 = root.appendChild(new CountedElement("x", deaths));
    auto* c11 = c1->appendChild(new CountedElement("x", deaths));
    root.appendChild(new CountedElement("y", deaths))->appendChild(new CountedElement("x", deaths));

    // Depth 0 matches only root. Depth 1 adds c1, and depth 2 adds c11 and the x under y, giving
    // 4. -1 has no limit, and -2 finds only root.
    const std::vector<std::pair<int, std::size_t>> depths = {{0, 1}, {1, 2}, {2, 4}, {-1, 4}, {-2, 1}};
    for (auto [depth, count] : depths) {
        KLXMLComplexElement::ElementList list;
        root.findByName("x", list, depth);
        EXPECT_EQ(list.size(), count) << "depth " << depth;
        // The starting element is matched first when its own name fits.
        EXPECT_EQ(list.front(), &root);
    }
    KLXMLComplexElement::ElementList all;
    root.findByName("x", all, -1);
    auto it = all.begin();
    EXPECT_EQ(*++it, c1);
    EXPECT_EQ(*++it, c11); // the first child's subtree before the second child's
}

TEST(KLXMLComplexElement, ContentChildrenSkipCommentsAndProcessingInstructions)
{
    KLXMLGenericElement root("root", 1);
    root.appendChild(new KLXML_Comment2("c"));
    root.appendChild(new KLXML_ProcInst2("p"));
    auto* ws = root.appendChild(new KLXMLGenericWhitespace(" "));
    root.appendChild(new KLXMLGenericText("t"));
    auto* element = root.appendChild(new KLXMLGenericElement("e", 1));

    // Comments and processing instructions are passed over, so whitespace is the first content
    // child either way.
    EXPECT_EQ(root.firstContentChild(false), ws);
    EXPECT_EQ(root.firstContentChild(true), ws);
    // With true, the text node is skipped but whitespace is not, giving ws then e. With false, the
    // order is ws, text, e.
    EXPECT_EQ(root.secondContentChild(true), element);
    EXPECT_EQ(root.secondContentChild(false)->name(), "xmltext");
    EXPECT_EQ(root.thirdContentChild(false), element);
    EXPECT_EQ(root.thirdContentChild(true), nullptr);

    KLXMLComplexElement::ElementList all;
    // listChildren counts all five children, comments and processing instructions included.
    EXPECT_EQ(root.listChildren(all).size(), 5u);
}

TEST(KLXMLComplexElement, PlainFormAndContentDtd)
{
    KLXMLComplexElement empty("e", false, true);
    std::ostringstream out;
    empty.write(out);
    EXPECT_EQ(out.str(), "<e />");
    // An empty argument returns the current name without changing it, and nothing has been set
    // yet.
    EXPECT_EQ(empty.contentDtd(""), "");
    // A non-empty argument replaces the stored name and is returned.
    EXPECT_EQ(empty.contentDtd("xml"), "xml");
    EXPECT_EQ(empty.contentDtd(""), "xml");
    // Any name is kept, not only the standard ones; the last one counts.
    EXPECT_EQ(empty.contentDtd("my own dtd name, longer than a short string"),
              "my own dtd name, longer than a short string");
    EXPECT_EQ(empty.contentDtd(""), "my own dtd name, longer than a short string");
    EXPECT_EQ(empty.contentDtd("css"), "css");
    EXPECT_EQ(empty.contentDtd(""), "css");

    KLXMLComplexElement open("o", false, false);
    open.appendChild(new KLXMLGenericText("t"));
    open.appendChild(new KLXMLComplexElement("leaf", true, false));
    std::ostringstream out2;
    open.write(out2);
    // Text and the leaf child are written inline, with no newlines added by this base element.
    EXPECT_EQ(out2.str(), "<o>t<leaf /></o>");
    EXPECT_TRUE(KLXMLComplexElement("l", true, false).isSelfClosing()); // a leaf is always self-closing
}
