// Dereference request key: which text each way of setting the path keeps, and copying.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CZelDereferenceRequestKey.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelDereferenceRequestKey;
using nxzel::CZelException;
using nxzel::CZelFieldPath;
using nxzel::CZelString;

// Wraps a text as a parsed path, so that a call picks the key's CZelFieldPath overload and not the
// CZelString one. The two overloads keep different texts.
CZelFieldPath path(const char* text) {
    return CZelFieldPath(CZelString(text));
}

TEST(CZelDereferenceRequestKeyTest, DefaultKeyHasEmptyTextPathAndResultSet) {
    const CZelDereferenceRequestKey key;
    EXPECT_TRUE(key.getFieldPathAsString().empty());
    EXPECT_TRUE(key.getResultSet().empty());
    EXPECT_TRUE(key.getFieldPath().empty());
}

TEST(CZelDereferenceRequestKeyTest, EachWayOfSettingThePathKeepsItsText) {
    // One way of giving a key its path. The key's stored text and its parsed path are expected
    // separately, since they can differ: " @a / b " stays as typed in the text while the path
    // serializes to "@a/b". The build step is a function, so each key is made inside the loop,
    // under its row's trace.
    struct Row {
        const char* what;
        std::function<CZelDereferenceRequestKey()> build;
        const char* expectedText;
        const char* expectedPath;
    };
    const std::vector<Row> rows = {
        {"constructed from a text keeps the text as given",
         [] { return CZelDereferenceRequestKey(CZelString(" @a / b "), CZelString("rs")); },
         " @a / b ", "@a/b"},
        {"constructed from a path keeps its serialize",
         [] { return CZelDereferenceRequestKey(path(" @a / b "), CZelString("rs")); }, "@a/b",
         "@a/b"},
        {"setting a path writes its serialize",
         [] {
             // The old text has spaces and a different name, so anything left of it would show.
             // The result set is not passed to the setter and must still be "rs" afterwards.
             CZelDereferenceRequestKey key(CZelString(" old "), CZelString("rs"));
             key.setFieldPath(path("I.x / y"));
             return key;
         },
         "I.x/y", "I.x/y"},
        {"setting a text writes the serialize of the parsed path",
         [] {
             CZelDereferenceRequestKey key(CZelString("old"), CZelString("rs"));
             // Unlike the constructor, which keeps a text as given, this setter parses it and
             // stores the serialized form, so " #id " becomes "#id".
             key.setFieldPath(CZelString(" #id "));
             return key;
         },
         "#id", "#id"},
        {"copy takes the source's text, not a new serialize",
         [] {
             // The text "a /b" differs from its serialized path "a/b", so a copy that rebuilt the
             // text from the path would fail this row.
             const CZelDereferenceRequestKey source(CZelString("a /b"), CZelString("rs"));
             return CZelDereferenceRequestKey(source);
         },
         "a /b", "a/b"},
        {"assignment takes the source's text",
         [] {
             const CZelDereferenceRequestKey source(CZelString("a /b"), CZelString("rs"));
             // The target starts with another path and another result set, so the loop's check for
             // "rs" also proves that assignment replaces the result set.
             CZelDereferenceRequestKey key(CZelString("x"), CZelString("other"));
             key = source;
             return key;
         },
         "a /b", "a/b"},
        {"init takes the source's text",
         [] {
             const CZelDereferenceRequestKey source(CZelString("a /b"), CZelString("rs"));
             CZelDereferenceRequestKey key;
             key.init(source);
             return key;
         },
         "a /b", "a/b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CZelDereferenceRequestKey key = row.build();
        EXPECT_EQ(key.getFieldPathAsString().str(), row.expectedText);
        EXPECT_EQ(key.getFieldPath().serialize().str(), row.expectedPath);
        EXPECT_EQ(key.getResultSet().str(), "rs");
    }
}

TEST(CZelDereferenceRequestKeyTest, GetFieldPathIsTheKeysOwnMember) {
    CZelDereferenceRequestKey key(CZelString("a"), CZelString(""));
    // The reference is taken before the setter runs. It must then show the new path "b/c", which
    // means the setter changes the member in place and callers holding the reference see later
    // changes.
    const CZelFieldPath& own = key.getFieldPath();
    key.setFieldPath(path("b/c"));
    EXPECT_EQ(&own, &key.getFieldPath());
    EXPECT_EQ(own.serialize().str(), "b/c");
    EXPECT_TRUE(key.getResultSet().empty());
}

TEST(CZelDereferenceRequestKeyTest, BadTextFailsAndASetterLeavesTheKeyAsItWas) {
    // An empty step between two slashes does not parse, so the constructor throws and no key comes
    // into being.
    EXPECT_THROW(CZelDereferenceRequestKey(CZelString("a//b"), CZelString("rs")), CZelException);

    // The spaces matter: a setter that touched the stored text before failing could leave "a" or
    // "@", and the comparison with " a " would catch either.
    CZelDereferenceRequestKey key(CZelString(" a "), CZelString("rs"));
    EXPECT_THROW(key.setFieldPath(CZelString("@")), CZelException);
    EXPECT_EQ(key.getFieldPathAsString().str(), " a ");
    EXPECT_EQ(key.getFieldPath().serialize().str(), "a");
}

TEST(CZelDereferenceRequestKeyTest, SelfAssignmentLeavesTheKeyUnchanged) {
    CZelDereferenceRequestKey key(CZelString("a / b"), CZelString("rs"));
    // The alias names the same object, so both calls below have the key as source and target at
    // once. Clearing the target before reading the source would lose the values, and serializing
    // anew would turn "a / b" into "a/b".
    CZelDereferenceRequestKey& alias = key;
    key = alias;
    key.init(alias);
    EXPECT_EQ(key.getFieldPathAsString().str(), "a / b");
    EXPECT_EQ(key.getFieldPath().serialize().str(), "a/b");
    EXPECT_EQ(key.getResultSet().str(), "rs");
}

}  // namespace
