// Views and controls: the tree, tags, the layer, colours, target-action.
#include <gtest/gtest.h>

#include <thread>

#include "platform/uikit/UIKit.h"

namespace {

// The caller's pointer is the only owner of the view until addSubview hands a share to a parent.
std::shared_ptr<UIView> tagged(std::int64_t tag) {
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  view->setTag(tag);
  return view;
}

TEST(UIViewTree, ViewWithTagLooksAtTheViewItselfFirstThenDepthFirstInOrder) {
  // root(5) ── a(1) ── a1(7) ── a11(8)
  //        └── b(7)
  //        └── c(8)
  auto root = tagged(5), a = tagged(1), a1 = tagged(7), a11 = tagged(8), b = tagged(7), c = tagged(8);
  // The order of these calls is the search order: a comes before b and c, so its whole branch is
  // visited first. Were b added before a, the search for 7 would give b.
  root->addSubview(a);
  a->addSubview(a1);
  a1->addSubview(a11);
  root->addSubview(b);
  root->addSubview(c);
  // This second 5 needs no name, since a keeps it alive. It would be the answer for 5 if the
  // search skipped the receiver.
  a->addSubview(tagged(5));

  EXPECT_EQ(root->viewWithTag(5), root);  // itself, though a subview carries 5 too
  EXPECT_EQ(root->viewWithTag(7), a1);    // deep in the first branch before the later sibling
  EXPECT_EQ(root->viewWithTag(8), a11);
  EXPECT_EQ(b->viewWithTag(8), nullptr);  // a sibling's subtree is not searched
  EXPECT_EQ(root->viewWithTag(99), nullptr);
  EXPECT_EQ(root->viewWithTag(0), nullptr);  // nobody carries 0 here
  // 0 is the tag of a view that was given none, so the empty answer for 0 above depends on every
  // view of that tree having a tag of its own.
  EXPECT_EQ(std::make_shared<UIView>()->tag(), 0);
}

TEST(UIViewTree, AddSubviewMovesTheViewAndPutsItOnTop) {
  auto first = std::make_shared<UIView>(), second = std::make_shared<UIView>();
  auto x = tagged(1), y = tagged(2);
  first->addSubview(x);
  first->addSubview(y);
  // x is still in first here. addSubview has to detach it itself, or x would stand in two lists
  // while having one superview.
  second->addSubview(x);
  EXPECT_EQ(first->subviews(), std::vector<std::shared_ptr<UIView>>{y});
  EXPECT_EQ(second->subviews(), std::vector<std::shared_ptr<UIView>>{x});
  EXPECT_EQ(x->superview(), second);

  // Before x is added again the order is [x, y]. The second add gives [y, x], not [x, y, x]: the
  // view moves and is not listed twice.
  second->addSubview(y);
  second->addSubview(x);  // already there: goes to the top
  EXPECT_EQ(second->subviews(), (std::vector<std::shared_ptr<UIView>>{y, x}));
  EXPECT_TRUE(first->subviews().empty());

  x->removeFromSuperview();
  EXPECT_EQ(x->superview(), nullptr);
  EXPECT_EQ(second->subviews(), std::vector<std::shared_ptr<UIView>>{y});
  x->removeFromSuperview();  // no superview: nothing happens
  EXPECT_EQ(x->superview(), nullptr);
}

TEST(UIViewTree, AViewCannotContainItselfOrItsAncestors) {
  auto root = std::make_shared<UIView>(), middle = std::make_shared<UIView>(), leaf = std::make_shared<UIView>();
  root->addSubview(middle);
  middle->addSubview(leaf);
  // This would close the loop root, middle, leaf, root. As superviews own their subviews, such a
  // loop would never be freed. The three bad calls are dropped silently, and the checks below find
  // the tree as it was.
  leaf->addSubview(root);
  middle->addSubview(middle);
  leaf->addSubview(nullptr);
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_TRUE(leaf->subviews().empty());
  EXPECT_EQ(middle->subviews(), std::vector<std::shared_ptr<UIView>>{leaf});
  EXPECT_TRUE(leaf->isDescendantOfView(root));
  EXPECT_FALSE(root->isDescendantOfView(leaf));
}

TEST(UIViewTree, SubviewsAreHeldStronglyAndTheSuperviewWeakly) {
  // Declared outside the block so that it outlives the parent and can be asked for its superview
  // afterwards.
  auto child = std::make_shared<UIView>();
  std::weak_ptr<UIView> weakChild;
  {
    auto parent = std::make_shared<UIView>();
    auto inner = std::make_shared<UIView>();
    weakChild = inner;
    parent->addSubview(inner);
    parent->addSubview(child);
    // Leaves the parent's list as the only owner. With this local pointer still set, the check
    // that follows would pass even if the parent held inner weakly.
    inner.reset();
    EXPECT_FALSE(weakChild.expired());  // the parent keeps it
    EXPECT_EQ(child->superview(), parent);
  }
  EXPECT_TRUE(weakChild.expired());
  EXPECT_EQ(child->superview(), nullptr);  // the parent is gone, the child is not kept by it
}

TEST(UIViewTree, AViewIsOnScreenWhileItsTreeEndsInAWindow) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  auto container = std::make_shared<UIView>(), view = std::make_shared<UIView>();
  container->addSubview(view);
  EXPECT_EQ(view->window(), nullptr);
  // Only container is attached, yet view's answer changes too: the window is found through all the
  // levels above a view.
  window->addSubview(container);
  EXPECT_EQ(view->window(), window);
  EXPECT_EQ(window->window(), window);
  container->removeFromSuperview();
  EXPECT_EQ(view->window(), nullptr);
}

TEST(UIViewLayer, ContentsHoldTheBitmapGivenAndCanBeCleared) {
  auto view = std::make_shared<UIView>();
  // Comparing shared pointers compares addresses, so the check below passes only if the layer
  // hands back this very bitmap and not an equal copy.
  auto bitmap = std::make_shared<const CGImage>(CGImage{1, 1, {1, 2, 3, 4}});
  EXPECT_EQ(view->layer()->contents(), nullptr);
  view->layer()->setContents(bitmap);
  // Each call has to give the same layer, or contents set through one call would be missing from
  // the next.
  EXPECT_EQ(view->layer(), view->layer());
  EXPECT_EQ(view->layer()->contents(), bitmap);
  view->layer()->setContents(nullptr);
  EXPECT_EQ(view->layer()->contents(), nullptr);
}

TEST(UIColorValues, ComponentsAreKeptExactlyAndCompareByValue) {
  const double red = 79.0 / 255.0, green = 205.0 / 255.0, blue = 249.0 / 255.0;
  UIColor color(red, green, blue, 1);
  EXPECT_EQ(color.red(), red);
  EXPECT_EQ(color.green(), green);
  EXPECT_EQ(color.blue(), blue);
  EXPECT_EQ(color.alpha(), 1.0);
  // 79/255 is about 0.3098, so 0.31 is another colour: the comparison has no tolerance for
  // rounding.
  EXPECT_FALSE(color == UIColor(0.31, 0.8, 0.98, 1));
  EXPECT_TRUE(*UIColor::whiteColor() == UIColor(1, 1, 1, 1));
  EXPECT_FALSE(*UIColor::whiteColor() == UIColor(1, 1, 1, 0.5));
}

TEST(UILabelText, SettingNoneClearsTheText) {
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 100, 20));
  EXPECT_EQ(label->text(), std::nullopt);
  label->setText("A");
  EXPECT_EQ(label->text(), "A");
  label->setText(std::nullopt);
  EXPECT_EQ(label->text(), std::nullopt);
}

// A target that counts the taps it gets and remembers the sender.
class Counter : public NSObject {
 public:
  // The parameter type matters to delivery: a sender that is not a UIButton never gets here.
  void tapped(const std::shared_ptr<UIButton>& sender) {
    ++taps;
    lastSender = sender;
  }
  void other(const std::shared_ptr<UIControl>&) { ++others; }
  int taps = 0;
  int others = 0;
  // A strong pointer back to the button makes no ownership loop, because the button holds its
  // targets weakly.
  std::shared_ptr<UIButton> lastSender;
};

TEST(UIControlTargets, RegisteringTheSameTargetActionAndEventsAgainAddsNothing) {
  auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 44, 44));
  auto counter = std::make_shared<Counter>();
  // Target, action and events together identify a registration. If repeats were kept, the single
  // send below would count 3 taps.
  for (int i = 0; i < 3; ++i) button->addTargetActionForControlEvents(counter, &Counter::tapped, UIControlEventTouchUpInside);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(counter->taps, 1);
  EXPECT_EQ(counter->lastSender, button);

  // Another action of the same target, or the same action of another target, is a new registration.
  auto second = std::make_shared<Counter>();
  button->addTargetActionForControlEvents(counter, &Counter::other, UIControlEventTouchUpInside);
  button->addTargetActionForControlEvents(second, &Counter::tapped, UIControlEventTouchUpInside);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // Counts run on from the first send: 1 tap then and 1 now, still one per send.
  EXPECT_EQ(counter->taps, 2);
  EXPECT_EQ(counter->others, 1);
  EXPECT_EQ(second->taps, 1);

  // An action registered for other events is not sent by a tap.
  auto third = std::make_shared<Counter>();
  // 1 and 64 have no bit in common, so a touch-up-inside send does not match this registration.
  button->addTargetActionForControlEvents(third, &Counter::tapped, UIControlEvents{1});
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(third->taps, 0);
  EXPECT_EQ(UIControlEventTouchUpInside, 64u);
}

TEST(UIControlTargets, TargetsAreHeldWeaklyAndSkippedOnceGone) {
  auto button = std::make_shared<UIButton>();
  auto counter = std::make_shared<Counter>();
  std::weak_ptr<Counter> weak = counter;
  auto survivor = std::make_shared<Counter>();
  button->addTargetActionForControlEvents(counter, &Counter::tapped, UIControlEventTouchUpInside);
  button->addTargetActionForControlEvents(survivor, &Counter::tapped, UIControlEventTouchUpInside);
  // Drops the last strong pointer. The dead registration stands before survivor's, so the send
  // below also shows that passing over it does not end the walk.
  counter.reset();
  EXPECT_TRUE(weak.expired());
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(survivor->taps, 1);

  // A new object (perhaps at the gone one's address) is a new target, not a duplicate.
  auto fresh = std::make_shared<Counter>();
  // If targets were told apart by address alone, fresh could be taken for the dead counter and
  // dropped as a repeat, leaving its count at 0.
  button->addTargetActionForControlEvents(fresh, &Counter::tapped, UIControlEventTouchUpInside);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(fresh->taps, 1);
  EXPECT_EQ(survivor->taps, 2);
}

// Registers another target from inside its action.
class Registrar : public NSObject {
 public:
  void tapped(const std::shared_ptr<UIButton>& sender) {
    ++taps;
    // Changes the button's registrations while it is still sending. A walk over the live list
    // could reach late in the same pass, or go on through storage that has moved.
    sender->addTargetActionForControlEvents(late, &Counter::tapped, UIControlEventTouchUpInside);
  }
  // Owned here because the button will not keep it alive; a Counter local to tapped would be gone
  // before the next send.
  std::shared_ptr<Counter> late = std::make_shared<Counter>();
  int taps = 0;
};

TEST(UIControlTargets, SendingWalksTheRegistrationsAsTheyWereWhenItStarted) {
  auto button = std::make_shared<UIButton>();
  auto registrar = std::make_shared<Registrar>();
  button->addTargetActionForControlEvents(registrar, &Registrar::tapped, UIControlEventTouchUpInside);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(registrar->taps, 1);
  EXPECT_EQ(registrar->late->taps, 0);  // registered during the send: from the next one on
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // The second send runs tapped again, but late is already registered, so nothing is added and it
  // gets exactly one tap.
  EXPECT_EQ(registrar->late->taps, 1);
}

TEST(UIControlTargets, AnActionIsNotSentASenderOfAnotherClass) {
  auto control = std::make_shared<UIControl>();
  auto counter = std::make_shared<Counter>();
  // Registering succeeds, since the sender's class is checked only when sending. The mismatch
  // skips this action alone; the next one of the same target still runs.
  control->addTargetActionForControlEvents(counter, &Counter::tapped, UIControlEventTouchUpInside);  // wants a UIButton
  control->addTargetActionForControlEvents(counter, &Counter::other, UIControlEventTouchUpInside);   // takes any control
  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(counter->taps, 0);
  EXPECT_EQ(counter->others, 1);
}

TEST(UIButtonTitle, TheNormalTitleIsShownAndNoneClearsIt) {
  auto button = std::make_shared<UIButton>();
  EXPECT_EQ(button->currentTitle(), std::nullopt);
  button->setTitleForState("Play", UIControlStateNormal);
  EXPECT_EQ(button->currentTitle(), "Play");
  // None removes the title, so the button reads as it did when new.
  button->setTitleForState(std::nullopt, UIControlStateNormal);
  EXPECT_EQ(button->currentTitle(), std::nullopt);
}

using MainThreadDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, before other tests have
// started threads.
TEST_F(MainThreadDeathTest, AViewOperationOffTheMainThreadAborts) {
  // Makes the child process start the test program afresh and run up to the death statement,
  // instead of carrying on from a bare fork, which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto view = std::make_shared<UIView>();
  // The abort happens in a child process, and its standard error is matched against the text. If
  // setTag returned normally, the join would finish and the expectation would fail.
  EXPECT_DEATH(
      {
        std::thread worker([&] { view->setTag(3); });
        worker.join();
      },
      "main-thread check failed: setTag");
  // Constructing a controller is checked as well. The shorter text leaves open which operation the
  // message names.
  EXPECT_DEATH(
      {
        std::thread worker([] { std::make_shared<UIViewController>(std::nullopt, nullptr); });
        worker.join();
      },
      "main-thread check failed");
}

}  // namespace
