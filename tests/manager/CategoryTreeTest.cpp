/*
 * Checks the category tree's four fixed roots, All, Categories, Status and History, and the
 * display-order numbering that maps nodes to absolute positions and back. It also checks how
 * TTreeNode moves subtrees between parents with Detach and Adopt, and tests IsBelow. ForEachBelow
 * is tested for its pre-order walk with depth and its early stop. The last test shows that
 * TCategoryTreeTexts::Translated takes its texts from the translation active when it is called,
 * not when the tree is built.
 */
#include "manager/CategoryTree.h"
#include "core/Constants.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {
// Collects the texts of a node's direct children, in child order; grandchildren are not included.
std::vector<std::string> Texts(const TTreeNode* node)
{
    std::vector<std::string> texts;
    for (int i = 0; i < node->Count(); ++i)
        texts.push_back(node->Child(i)->Text);
    return texts;
}
}  // namespace

TEST(CategoryTreeTest, BuildsFourRootNodesWithTheirChildren)
{
    TCategoryTreeTexts texts;
    texts.All = "Alle";
    // Only All is overridden here, so the other root texts, such as "Categories", keep their
    // defaults.
    TCategoryTree tree(texts);
    ASSERT_EQ(tree.RootCount(), 4);
    EXPECT_EQ(tree.All()->Text, "Alle");
    EXPECT_EQ(tree.Categories()->Text, "Categories");
    EXPECT_EQ(tree.Categories()->Count(), 0);
    EXPECT_TRUE(tree.Categories()->Expanded);
    EXPECT_EQ(Texts(tree.Status()), (std::vector<std::string>{"Downloading", "Paused", "Scheduled", "Queued"}));
    EXPECT_EQ(Texts(tree.History()), (std::vector<std::string>{"24 Hours", "7 Days", "30 Days"}));
    EXPECT_TRUE(tree.Status()->Expanded && tree.History()->Expanded);
    // Root nodes use image 0, the fixed children 1..7, with the same selected image.
    EXPECT_EQ(tree.History()->ImageIndex, 0);
    EXPECT_EQ(tree.Status()->Child(0)->ImageIndex, 1);
    EXPECT_EQ(tree.Status()->Child(3)->SelectedIndex, 4);
    EXPECT_EQ(tree.History()->Child(2)->ImageIndex, 7);
    // There are four roots, so asking for root 4 gives null rather than a fifth node.
    EXPECT_EQ(tree.Root(4), nullptr);
}

TEST(CategoryTreeTest, AbsolutePositionsFollowDisplayOrder)
{
    TCategoryTree tree;
    TTreeNode* music = tree.Categories()->AddChild("Music");
    TTreeNode* rock = music->AddChild("Rock");
    // The count is 4 roots, plus Music and Rock, plus 4 Status children and 3 History children,
    // which makes 13 nodes at positions 0 to 12.
    EXPECT_EQ(tree.NodeCount(), 4 + 2 + 4 + 3);
    EXPECT_EQ(tree.AbsoluteIndex(tree.All()), 0);
    // Each child is counted right after its parent: All is 0, Categories 1, Music 2 and Rock 3,
    // which pushes Status to 4.
    EXPECT_EQ(tree.AbsoluteIndex(rock), 3);
    EXPECT_EQ(tree.AbsoluteIndex(tree.Status()), 4);
    EXPECT_EQ(tree.NodeAt(3), rock);
    EXPECT_EQ(tree.NodeAt(12)->Text, "30 Days");
    // Position 13 is one past the last node, so it gives null.
    EXPECT_EQ(tree.NodeAt(13), nullptr);
    TTreeNode stray("stray");
    // A node that is not in the tree has no position and gives -1.
    EXPECT_EQ(tree.AbsoluteIndex(&stray), -1);
}

TEST(CategoryTreeTest, DetachAndAdoptMoveASubtree)
{
    TTreeNode root("root");
    TTreeNode* a = root.AddChild("a");
    TTreeNode* b = root.AddChild("b");
    TTreeNode* a1 = a->AddChild("a1");
    a->Expanded = true;
    EXPECT_TRUE(a1->IsBelow(&root));
    EXPECT_FALSE(a1->IsBelow(b));
    EXPECT_FALSE(a->IsBelow(a));

    // Detach gives back ownership of the node itself, and its own children go with it.
    std::unique_ptr<TTreeNode> taken = a->Detach();
    ASSERT_EQ(taken.get(), a);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(Texts(&root), std::vector<std::string>{"b"});
    // Index 99 is past b's child count, yet the node is still adopted: it becomes b's only child
    // at index 0 and keeps Expanded.
    b->Adopt(99, std::move(taken));
    EXPECT_EQ(a->Parent(), b);
    EXPECT_TRUE(a->Expanded);
    EXPECT_TRUE(a1->IsBelow(b));
    EXPECT_EQ(a->Index(), 0);
    EXPECT_EQ(root.Detach(), nullptr);  // a node without parent stays where it is
}

TEST(CategoryTreeTest, ForEachBelowVisitsPreOrderWithDepthAndCanStop)
{
    TTreeNode root("root");
    TTreeNode* a = root.AddChild("a");
    a->AddChild("a1")->AddChild("a11");
    root.AddChild("b");
    std::vector<std::string> seen;
    root.ForEachBelow([&](TTreeNode& n, int depth) {
        seen.push_back(n.Text + ":" + std::to_string(depth));
        return true;
    });
    // The node the walk starts from is not visited, and its children are at depth 0.
    EXPECT_EQ(seen, (std::vector<std::string>{"a:0", "a1:1", "a11:2", "b:0"}));
    seen.clear();
    // When the callback returns false, the walk stops at once and ForEachBelow returns false, so b
    // is never reached.
    EXPECT_FALSE(root.ForEachBelow([&](TTreeNode& n, int) {
        seen.push_back(n.Text);
        return n.Text != "a1";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a1"}));
}

TEST(CategoryTreeTest, TranslatedTextsFollowTheActiveTranslation)
{
    // The test translation wraps each English text in angle brackets, which shows which texts went
    // through it.
    InitTranslatedConstants([](const std::string& english) { return "<" + english + ">"; });
    const TCategoryTreeTexts texts = TCategoryTreeTexts::Translated();
    // Going back to the default translation before building the tree proves the texts were
    // captured when Translated was called.
    InitTranslatedConstants();
    TCategoryTree tree(texts);
    EXPECT_EQ(tree.All()->Text, "<All>");
    EXPECT_EQ(tree.Categories()->Text, "<Categories>");
    EXPECT_EQ(tree.Status()->Child(3)->Text, "<Queued>");
    EXPECT_EQ(tree.History()->Child(0)->Text, "<24 Hours>");
    // Under the default translation, Translated gives the plain English text.
    EXPECT_EQ(TCategoryTreeTexts::Translated().History, "History");
}
