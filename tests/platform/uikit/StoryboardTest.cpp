// Storyboards: scenes, containers, outlets, prototypes, segues, registered view kinds, and the
// messages of files that fail their checks.
#include <gtest/gtest.h>

#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIKit.h"
#include "tests/platform/uikit/TestScreens.h"

namespace {

// Loads the storyboard anew on each call. An ASSERT cannot be used in a function that returns a
// value, so a failure is reported here with the loader's message but does not end the calling
// test; callers check for null themselves.
std::shared_ptr<UIStoryboard> testStoryboard() {
  std::string error;
  auto storyboard =
      UIStoryboard::storyboardWithNameBundle("Main", std::make_shared<NSBundle>(testBundlePath()), &error);
  EXPECT_NE(storyboard, nullptr) << error;
  return storyboard;
}

TEST(UIStoryboardScenes, TheInitialSceneIsMadeWithItsContainersAndTitles) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(storyboard->instantiateInitialViewController());
  ASSERT_NE(tabs, nullptr);
  auto children = tabs->viewControllers();
  // An ASSERT, because the lines below index both children and would read past the end of a
  // shorter list.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->tabBarItem()->title(), "List");
  EXPECT_EQ(children[1]->tabBarItem()->title(), "Plain");
  EXPECT_EQ(tabs->selectedIndex(), 0u);
  auto listNav = std::dynamic_pointer_cast<UINavigationController>(children[0]);
  ASSERT_NE(listNav, nullptr);
  auto list = std::dynamic_pointer_cast<TestListScreen>(listNav->topViewController());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->title(), "Items");
  EXPECT_EQ(list->storyboard(), storyboard);
  EXPECT_EQ(list->navigationController(), listNav);
  // Checked after the title, the storyboard and the navigation controller were read, so it also
  // shows that none of these loads the view.
  EXPECT_FALSE(list->isViewLoaded());  // views load on first use

  // Every instantiation makes new objects.
  auto again = std::dynamic_pointer_cast<UITabBarController>(storyboard->instantiateInitialViewController());
  // The first set of controllers is still held by children, so a new object cannot have got the
  // address of an old one and the comparison of pointers is sound.
  EXPECT_NE(again->viewControllers()[0], children[0]);
}

TEST(UIStoryboardScenes, ScenesAreFoundByStoryboardIdentifierOnly) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  auto detail = storyboard->instantiateViewControllerWithIdentifier("detail");
  EXPECT_NE(std::dynamic_pointer_cast<TestDetailScreen>(detail), nullptr);
  // The capture starts after the lookup that succeeds. Each of the two failed lookups gives null
  // and logs one line, which makes two.
  NSLogCapture log;
  EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier("list"), nullptr);  // a scene id, no identifier
  EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier("nothing"), nullptr);
  EXPECT_EQ(log.lines().size(), 2u);
  // The id that failed as an identifier is found here, so the two kinds of name are kept apart.
  EXPECT_NE(storyboard->instantiateViewControllerWithSceneId("list"), nullptr);
}

TEST(UIStoryboardOutlets, OutletsAreConnectedBeforeViewDidLoad) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  auto list = std::dynamic_pointer_cast<TestListScreen>(storyboard->instantiateViewControllerWithSceneId("list"));
  ASSERT_NE(list, nullptr);
  // Making the screen connects nothing yet. Its views, and with them the outlet's target, come
  // into being when view() is first called.
  EXPECT_TRUE(list->tableView1.expired());
  auto root = list->view();
  // The screen notes this itself while loading. A look at the outlet from here could not tell
  // whether it was connected before viewDidLoad or after it.
  EXPECT_TRUE(list->outletConnectedAtLoad);
  auto table = list->tableView1.lock();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->superview(), root);
  EXPECT_EQ(table->frame(), CGRectMake(0, 64, 320, 220));
  EXPECT_EQ(root->frame(), UIScreen::mainScreen()->bounds());  // a root view without a frame fills the screen
  EXPECT_EQ(table->registeredCellReuseIdentifiers(), std::vector<std::string>{"itemCell"});
  // Emptied after the first load, so that a second load would leave its events here.
  lifeEvents().clear();
  EXPECT_EQ(list->view(), root);  // loaded once
  EXPECT_TRUE(lifeEvents().empty());
}

TEST(UIStoryboardOutlets, AWeakOutletReadsNoneOnceItsViewIsGone) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  auto detail = std::dynamic_pointer_cast<TestDetailScreen>(storyboard->instantiateViewControllerWithIdentifier("detail"));
  ASSERT_NE(detail, nullptr);
  // The item has to be set before view() is called, because the label already carries its text
  // once the view has loaded.
  detail->item = 7;
  detail->view();
  {
    // This strong reference lives only in this block. Once the label has left its superview it is
    // the last one, so the label goes at the closing brace; held any longer, it would keep the
    // outlet from expiring.
    auto label = detail->titleLabel.lock();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Item 7");
    label->removeFromSuperview();
  }
  EXPECT_TRUE(detail->titleLabel.expired());

  // The screen's views go with the screen; an outlet copied elsewhere does not keep them.
  std::weak_ptr<UIView> image = detail->view()->viewWithTag(3);
  ASSERT_FALSE(image.expired());
  // lock() gives a temporary that ends with the statement, so afterwards only the screen's own
  // views keep the image view alive.
  EXPECT_NE(std::dynamic_pointer_cast<UIImageView>(image.lock()), nullptr);
  // The test's last reference to the screen. The image view has to go with it, though a weak copy
  // of its pointer is still around.
  detail.reset();
  EXPECT_TRUE(image.expired());
}

TEST(UIStoryboardPrototypes, EachNewCellIsAFreshCopyOfThePrototype) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  auto list = std::dynamic_pointer_cast<TestListScreen>(storyboard->instantiateViewControllerWithSceneId("list"));
  // Called for its effect: loading the view makes the table, gives it its prototypes and connects
  // the outlet read next.
  list->view();
  auto table = list->tableView1.lock();
  ASSERT_NE(table, nullptr);
  // No cell goes back to the table between the two calls, so neither can be a reused one and both
  // must be made from the prototype.
  auto first = table->dequeueReusableCellWithIdentifier("itemCell");
  auto second = table->dequeueReusableCellWithIdentifier("itemCell");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (const auto& cell : {first, second}) {
    EXPECT_EQ(cell->reuseIdentifier(), "itemCell");
    EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryDisclosureIndicator);
    auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(1));
    auto button = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(2));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->currentTitle(), "Play");
    // The button is a direct subview of the content view, the content view of the cell.
    EXPECT_EQ(button->superview(), cell->contentView());
    EXPECT_EQ(cell->contentView()->superview(), cell);
    // viewWithTag searches below the direct subviews too, so the copy must keep the prototype's
    // nesting and not only its views.
    EXPECT_NE(label->superview(), cell->contentView());  // the label sits one level deeper
  }
  // Two cells that shared their subviews would pass the checks in the loop but fail here.
  EXPECT_NE(first->viewWithTag(1), second->viewWithTag(1));
  // The storyboard registers only itemCell with this table; any other identifier gives null and
  // not a plain cell.
  EXPECT_EQ(table->dequeueReusableCellWithIdentifier("classCell"), nullptr);
}

TEST(UIStoryboardSegues, AShowSegueWithoutANavigationControllerShowsNothing) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  // The scene is made on its own and not through the navigation scene around it, so the screen has
  // no navigation controller to push onto.
  auto list = storyboard->instantiateViewControllerWithSceneId("list");
  std::shared_ptr<UIButton> about;
  // Goes through the direct subviews of the root view only, and finds the button by its title.
  for (const auto& view : list->view()->subviews()) {
    if (auto button = std::dynamic_pointer_cast<UIButton>(view); button && button->currentTitle() == "About") about = button;
  }
  ASSERT_NE(about, nullptr);
  NSLogCapture log;
  // Sends the control event itself, as no device runs here to tap the button. The single log line
  // is the sign that the segue fired and found nowhere to show its destination.
  about->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("without a navigation controller"), std::string::npos);
}

TEST(UIStoryboardScenes, TheDeclaredScenesCanBeListedForChecks) {
  auto storyboard = testStoryboard();
  ASSERT_NE(storyboard, nullptr);
  auto scenes = storyboard->scenes();
  // The checks below go by position, so they depend on the order and the number of scenes in the
  // test storyboard. A scene added or moved there has to be followed here.
  ASSERT_EQ(scenes.size(), 7u);
  EXPECT_EQ(scenes[0].type, "tabs");
  EXPECT_EQ(scenes[3].sceneId, "list");
  EXPECT_EQ(scenes[3].className, "TestListScreen");
  EXPECT_EQ(scenes[3].outlets, std::vector<std::string>{"tableView1"});
  EXPECT_EQ(scenes[3].prototypeReuseIdentifiers, std::vector<std::string>{"itemCell"});
  EXPECT_EQ(scenes[1].type, "navigation");
  EXPECT_EQ(scenes[5].sceneId, "detail");
  EXPECT_EQ(scenes[5].storyboardIdentifier, "detail");
  EXPECT_EQ(scenes[5].outlets, std::vector<std::string>{"titleLabel"});
  // A scene without an identifier reports none at all, which is not the same as an empty text.
  EXPECT_EQ(scenes[6].storyboardIdentifier, std::nullopt);
  EXPECT_EQ(storyboard->name(), "Main");
}

// A scene of one screen class with a root view holding views (as JSON text).
std::string oneScene(const std::string& className, const std::string& subviews) {
  // Both arguments are pasted in as they are, without escaping. subviews may be empty, one JSON
  // object or several with commas between them; with an empty text the root view gets an empty
  // list. The first raw text ends just after the quote that opens the class name, and the second
  // begins with the quote that closes it.
  return R"({"initialScene": "a", "scenes": [{"id": "a", "class": ")" + className +
         R"(", "view": {"kind": "view", "subviews": [)" + subviews + "]}}]}";
}

// One file that must be refused. what names the case in the test's output, and content becomes the
// whole file.
struct BadCase {
  const char* what;
  std::string content;
  std::vector<std::string> expected;  // each must appear in the message
};

TEST(UIStoryboardErrors, AFileThatFailsItsChecksNamesTheFileAndTheProblem) {
  // Left without its closing brace, so that a case can add a key of its own and then close the
  // object, as in label + R"(, "tag": 1.5})".
  const std::string label = R"({"kind": "label", "frame": [0, 0, 10, 10])";
  const std::vector<BadCase> cases = {
      {"malformed JSON", "{\"initialScene\": \"a\",\n \"scenes\": [", {"malformed JSON", "line 2"}},
      {"an empty file", "", {"malformed JSON"}},
      {"deep nesting", std::string(2000, '[') + std::string(2000, ']'), {"malformed JSON", "nested too deeply"}},
      {"not an object", "[]", {"the top level must be an object"}},
      {"no scenes", R"({"initialScene": "a"})", {"key \"scenes\" is missing"}},
      {"missing initial scene", R"({"initialScene": "zzz", "scenes": [{"id": "a", "class": "TestPlainScreen"}]})",
       {"the initial scene \"zzz\" does not exist"}},
      {"unknown class", oneScene("NoSuchScreen", ""), {"scene \"a\"", "class \"NoSuchScreen\" is not registered"}},
      {"class without initWithCoder", oneScene("TestAppDelegate", ""), {"TestAppDelegate", "has no initWithCoder"}},
      {"unknown view kind", oneScene("TestPlainScreen", R"({"kind": "slider", "frame": [0, 0, 1, 1]})"),
       {"scene \"a\"", "unknown view kind \"slider\""}},
      {"unknown key", oneScene("TestPlainScreen", label + R"(, "txt": "A"})"), {"view \"label\"", "unknown key \"txt\""}},
      {"a subview without a frame", oneScene("TestPlainScreen", R"({"kind": "label"})"), {"key \"frame\" is missing"}},
      {"a negative width", oneScene("TestPlainScreen", R"({"kind": "view", "frame": [0, 0, -1, 5]})"),
       {"width and height must not be negative"}},
      {"a huge frame", oneScene("TestPlainScreen", R"({"kind": "view", "frame": [0, 0, 1e300, 5]})"),
       {"within -100000 and 100000"}},
      {"a tag that is no integer", oneScene("TestPlainScreen", label + R"(, "tag": 1.5})"),
       {"key \"tag\" must be an integer"}},
      {"a text that is no text", oneScene("TestPlainScreen", label + R"(, "text": 5})"), {"key \"text\" must be a text"}},
      {"duplicate tags in a prototype",
       oneScene("TestPlainScreen", R"({"kind": "tableView", "frame": [0, 0, 320, 400], "prototypes": [
          {"reuseIdentifier": "c", "subviews": [
            {"kind": "label", "frame": [0, 0, 1, 1], "tag": 4},
            {"kind": "view", "frame": [0, 0, 1, 1], "subviews": [{"kind": "button", "frame": [0, 0, 1, 1], "tag": 4}]}]}]})"),
       {"cell prototype \"c\"", "two views have the tag 4"}},
      {"duplicate reuse identifiers",
       oneScene("TestPlainScreen", R"({"kind": "tableView", "frame": [0, 0, 320, 400],
          "prototypes": [{"reuseIdentifier": "c"}, {"reuseIdentifier": "c"}]})"),
       {"two cell prototypes have the reuse identifier \"c\""}},
      {"an outlet in a prototype",
       oneScene("TestListScreen", R"({"kind": "tableView", "frame": [0, 0, 320, 400], "prototypes": [
          {"reuseIdentifier": "c", "subviews": [{"kind": "label", "frame": [0, 0, 1, 1], "outlet": "tableView1"}]}]})"),
       {"cannot connect an outlet"}},
      {"an outlet the class does not declare",
       oneScene("TestListScreen", R"({"kind": "tableView", "frame": [0, 0, 320, 400], "outlet": "tableView9"})"),
       {"scene \"a\"", "outlet \"tableView9\" is not declared by class TestListScreen"}},
      {"an outlet of the wrong kind", oneScene("TestListScreen", label + R"(, "outlet": "tableView1"})"),
       {"outlet \"tableView1\"", "takes a UITableView", "UILabel"}},
      {"two views on one outlet",
       oneScene("TestListScreen", R"({"kind": "tableView", "frame": [0, 0, 1, 1], "outlet": "tableView1"},
                                     {"kind": "tableView", "frame": [0, 0, 1, 1], "outlet": "tableView1"})"),
       {"two views connect the outlet \"tableView1\""}},
      {"duplicate scene ids",
       R"({"initialScene": "a", "scenes": [{"id": "a", "class": "TestPlainScreen"}, {"id": "a", "class": "TestPlainScreen"}]})",
       {"two scenes have the id \"a\""}},
      {"a segue to a missing scene",
       oneScene("TestPlainScreen", R"({"kind": "button", "frame": [0, 0, 1, 1], "segue": {"kind": "show", "destination": "b"}})"),
       {"the segue destination \"b\" does not exist"}},
      {"an unknown segue kind",
       oneScene("TestPlainScreen", R"({"kind": "button", "frame": [0, 0, 1, 1], "segue": {"kind": "modal", "destination": "a"}})"),
       {"unknown segue kind \"modal\""}},
      {"a navigation root that is no screen",
       R"({"initialScene": "n", "scenes": [{"id": "n", "type": "navigation", "root": "t"},
          {"id": "t", "type": "tabs", "tabs": [{"scene": "s"}]}, {"id": "s", "class": "TestPlainScreen"}]})",
       {"scene \"n\"", "the root scene \"t\" must be a screen"}},
      {"tabs in tabs",
       R"({"initialScene": "t", "scenes": [{"id": "t", "type": "tabs", "tabs": [{"scene": "t"}]}]})",
       {"the tab scene \"t\" must be a screen or a navigation scene"}},
      {"an unknown scene type", R"({"initialScene": "a", "scenes": [{"id": "a", "type": "split"}]})",
       {"unknown scene type \"split\""}},
      {"a screen without a class", R"({"initialScene": "a", "scenes": [{"id": "a"}]})", {"key \"class\" is missing"}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the same file name can be used again and the path in the
    // message belongs to this case.
    TempBundle folder;
    folder.write("Bad.storyboard", c.content);
    std::string error;
    auto storyboard = UIStoryboard::storyboardWithNameBundle("Bad", folder.bundle(), &error);
    // EXPECT and not ASSERT here and below, so one failing case does not hide the ones after it;
    // what tells them apart in the output.
    EXPECT_EQ(storyboard, nullptr) << c.what;
    // The message must give the full path of the file and then a colon, before the problem itself.
    EXPECT_NE(error.find(folder.path() + "/Bad.storyboard: "), std::string::npos) << c.what << ": " << error;
    for (const auto& part : c.expected) {
      EXPECT_NE(error.find(part), std::string::npos) << c.what << ": \"" << part << "\" not in: " << error;
    }
  }
}

TEST(UIStoryboardErrors, AMissingFileIsNamedAndWithoutAnErrorOutputTheMessageIsLogged) {
  TempBundle folder;
  std::string error;
  EXPECT_EQ(UIStoryboard::storyboardWithNameBundle("Missing", folder.bundle(), &error), nullptr);
  EXPECT_NE(error.find("Missing.storyboard"), std::string::npos) << error;
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;

  // The next call passes no error output, so the message has to turn up in the log instead, as a
  // single line.
  NSLogCapture log;
  EXPECT_EQ(UIStoryboard::storyboardWithNameBundle("../Missing", folder.bundle()), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Missing.storyboard: no such file"), std::string::npos) << log.lines()[0];
}

// A view kind of the tests' own, as another library would register one.
class TestGauge : public UIView {
 public:
  using UIView::UIView;
  // Starts at 0, which differs from the 3 in the test's file, so a value that was never copied
  // over would show.
  std::int64_t level = 0;
};

TEST(UIStoryboardViewKinds, ARegisteredKindIsMadeByItsFactoryWithItsOwnKeys) {
  UIStoryboardViewKind gauge;
  // Only the keys that this kind adds. frame and tag are accepted below without being listed, so
  // they are common to view kinds; text is not, though labels take it.
  gauge.ownKeys = {"level"};
  // The factory receives the frame ready made and the whole description for its own keys. It
  // refuses by filling in problem and returning null. It does not set the tag: the loader does
  // that, as the lookup by tag 6 further down shows.
  gauge.make = [](CGRect frame, const JsonValue& description, std::string& problem) -> std::shared_ptr<UIView> {
    auto level = jsonLookup(description, "level");
    // A key that is absent looks up as null, which is how the file without a level ends up here.
    if (level.isNull()) {
      problem = "a gauge needs a level";
      return nullptr;
    }
    auto view = std::make_shared<TestGauge>(frame);
    view->level = jsonInteger(level);
    return view;
  };
  // Has to come before the files are loaded, because a kind that is not registered fails the
  // loader's checks.
  ASSERT_TRUE(UIStoryboardRegisterViewKind("testGauge", gauge));
  EXPECT_FALSE(UIStoryboardRegisterViewKind("label", gauge));  // built-in kinds stay
  // This kind has no make function, so there would be nothing to build its views with.
  EXPECT_FALSE(UIStoryboardRegisterViewKind("testEmpty", UIStoryboardViewKind{}));

  TempBundle folder;
  folder.write("Good.storyboard",
               oneScene("TestPlainScreen", R"({"kind": "testGauge", "frame": [1, 2, 3, 4], "tag": 6, "level": 3})"));
  // Has no level, so its keys pass and it is the factory that refuses it.
  folder.write("Refused.storyboard", oneScene("TestPlainScreen", R"({"kind": "testGauge", "frame": [1, 2, 3, 4]})"));
  // Has a level that the factory would accept, but text is not among the gauge's keys, so the key
  // check refuses it.
  folder.write("Foreign.storyboard",
               oneScene("TestPlainScreen", R"({"kind": "testGauge", "frame": [1, 2, 3, 4], "level": 1, "text": "x"})"));
  std::string error;
  auto storyboard = UIStoryboard::storyboardWithNameBundle("Good", folder.bundle(), &error);
  ASSERT_NE(storyboard, nullptr) << error;
  auto screen = storyboard->instantiateInitialViewController();
  // The cast gives null for a plain UIView, so this also proves that the factory's own object
  // ended up in the view tree.
  auto made = std::dynamic_pointer_cast<TestGauge>(screen->view()->viewWithTag(6));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->level, 3);
  EXPECT_EQ(made->frame(), CGRectMake(1, 2, 3, 4));

  // error is used again for both failing loads. They are searched for different texts, so a
  // message left over from the first cannot satisfy the check on the second.
  EXPECT_EQ(UIStoryboard::storyboardWithNameBundle("Refused", folder.bundle(), &error), nullptr);
  EXPECT_NE(error.find("a gauge needs a level"), std::string::npos) << error;
  EXPECT_EQ(UIStoryboard::storyboardWithNameBundle("Foreign", folder.bundle(), &error), nullptr);
  EXPECT_NE(error.find("unknown key \"text\""), std::string::npos) << error;
}

}  // namespace
