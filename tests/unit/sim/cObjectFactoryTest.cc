// Registration: the start-up chain, the lists, factories by name, unknown types, options.
#include <gtest/gtest.h>

#include <memory>

#include "sim/cFastScheduler.h"
#include "sim/kelvane.h"

// Checks that classes, module types and configuration options registered at file scope can be
// found by name, and that classes can be created that way. The fixture runs the start-up chain
// before each test, and the chain must do its work only once however often it is asked. Widget and
// the test-port option exist only to be looked up.
class Widget : public cObject {};
REGISTER_CLASS(Widget)

REGISTER_GLOBAL_CONFIG_OPTION(CFGID_TEST_PORT, "test-port", CFG_INT, "4242",
                              "A port for the registration test.")

namespace {

// Shared by all tests in the process and not reset between them.
int startupRuns = 0;
void countStartup() {
    ++startupRuns;
}
// Constructed during static initialisation, so countStartup() is already on the chain when the
// first SetUp() runs it.
ExecuteOnStartup countOnStartup(countStartup);

class cObjectFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override { ExecuteOnStartup::executeAll(); }
};

TEST_F(cObjectFactoryTest, StartupChainRunsOnce) {
    ExecuteOnStartup::executeAll();
    // Still 1, although both SetUp() and the line above asked for a run.
    EXPECT_EQ(startupRuns, 1);
    // Code that arrives after the chain has run (a library loaded later) runs at once.
    int before = startupRuns;
    ExecuteOnStartup late(countStartup);
    EXPECT_EQ(startupRuns, before + 1);
    EXPECT_EQ(late.code_to_exec, &countStartup);
}

TEST_F(cObjectFactoryTest, RegisteredClassesAreCreatedByName) {
    cObjectFactory* widget = cObjectFactory::find("Widget");
    ASSERT_NE(widget, nullptr);
    // A plain class has a null kind, not an empty string. Module types answer "module", as cModule
    // does below.
    EXPECT_EQ(widget->getKind(), nullptr);
    EXPECT_FALSE(widget->isModuleType());
    // The caller owns what createOne() returns, so the unique_ptr deletes it.
    std::unique_ptr<cObject> made(cObjectFactory::createOne("Widget"));
    EXPECT_NE(dynamic_cast<Widget*>(made.get()), nullptr);

    std::unique_ptr<cObject> scheduler(cObjectFactory::createOne("cFastScheduler"));
    EXPECT_NE(dynamic_cast<cFastScheduler*>(scheduler.get()), nullptr);

    cObjectFactory* module = cObjectFactory::find("cModule");
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->getKind(), "module");
    EXPECT_TRUE(module->isModuleType());
    std::unique_ptr<cObject> compound(module->createOne());
    EXPECT_STREQ(compound->getClassName(), "cModule");
}

TEST_F(cObjectFactoryTest, UnknownTypeFailsWithTheKernelsText) {
    EXPECT_EQ(cObjectFactory::find("Foo"), nullptr);
    try {
        cObjectFactory::createOne("Foo");
        // Reached only when nothing was thrown. Without it the test would pass silently in that
        // case.
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "Class \"Foo\" not found: no class or module type of that name is registered");
    }
}

TEST_F(cObjectFactoryTest, DuplicateNamesAreRejected) {
    // A list of its own, so these names do not end up in the global ones.
    cRegistrationList list("things");
    list.add(new cObject("a"));
    list.add(new cObject("b"));
    try {
        list.add(new cObject("a"));
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot register \"a\" in the registration list 'things': that name is "
                     "already registered");
    }
    // The refused add must leave the list as it was: two entries in the order they were added,
    // with "b" at index 1.
    ASSERT_EQ(list.size(), 2);
    EXPECT_STREQ(list.get(1)->getName(), "b");
    EXPECT_EQ(list.find("b"), list.get(1));
    EXPECT_EQ(list.find("c"), nullptr);
    // The same rule on the global list, where REGISTER_CLASS has already put a Widget.
    EXPECT_THROW(classes.getInstance()->add(new cObjectFactory("Widget", nullptr, nullptr)),
                 cRuntimeError);
}

TEST_F(cObjectFactoryTest, GlobalListsAreCreatedOnFirstUse) {
    cGlobalRegistrationList lazy("lazy");
    cRegistrationList* first = lazy.getInstance();
    // Both calls must give the same list, or entries added through one would be missing from the
    // other.
    EXPECT_EQ(lazy.getInstance(), first);
    EXPECT_STREQ(first->getName(), "lazy");
    EXPECT_STREQ(classes.getInstance()->getName(), "classes");
    EXPECT_STREQ(configOptions.getInstance()->getName(), "configOptions");
}

TEST_F(cObjectFactoryTest, ConfigOptionsAreRegisteredAndFound) {
    // Stops the test on null, because the checks below dereference the pointer.
    ASSERT_NE(CFGID_TEST_PORT, nullptr);
    EXPECT_EQ(cConfigOption::find("test-port"), CFGID_TEST_PORT);
    EXPECT_EQ(cConfigOption::find("no-such-option"), nullptr);
    EXPECT_TRUE(CFGID_TEST_PORT->isGlobal());
    EXPECT_EQ(CFGID_TEST_PORT->getType(), cConfigOption::CFG_INT);
    // The registration above names no unit, and that reads back as null.
    EXPECT_EQ(CFGID_TEST_PORT->getUnit(), nullptr);
    // The default stays text, even for an option of type CFG_INT.
    EXPECT_STREQ(CFGID_TEST_PORT->getDefaultValue(), "4242");
    EXPECT_STREQ(CFGID_TEST_PORT->getDescription(), "A port for the registration test.");
    struct Case {
        cConfigOption::Type type;
        const char* name;
    };
    const Case cases[] = {{cConfigOption::CFG_BOOL, "bool"},
                          {cConfigOption::CFG_INT, "int"},
                          {cConfigOption::CFG_DOUBLE, "double"},
                          {cConfigOption::CFG_STRING, "string"},
                          {cConfigOption::CFG_FILENAME, "filename"}};
    for (const Case& c : cases) EXPECT_STREQ(cConfigOption::getTypeName(c.type), c.name);
}

}  // namespace
