// DOM element iterator on parsed documents: begin and end tests, stepping, current element.
#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <memory>
#include <string>
#include <vector>

#include "CZelXerces.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelXerces;

// The library allocates the transcoded buffer and the caller must free it with the library's own
// release. The characters are copied into the string first.
std::string text(const XMLCh* value) {
    char* transcoded = xercesc::XMLString::transcode(value);
    std::string result(transcoded);
    xercesc::XMLString::release(&transcoded);
    return result;
}

// Owns a name in the library's character type for as long as a test needs it. Copying is disabled
// because two owners would release the same buffer twice.
struct XmlName {
    explicit XmlName(const char* name) : m_value(xercesc::XMLString::transcode(name)) {}
    ~XmlName() { xercesc::XMLString::release(&m_value); }
    XmlName(const XmlName&) = delete;
    XmlName& operator=(const XmlName&) = delete;
    XMLCh* m_value;
};

// Parsed documents, each owned by its parser, live until the end of the
// test. The XML library is started for the test suite and stopped after it.
class CZelXercesTest : public ::testing::Test {
  protected:
    // Initialize must come before any other use of the library, including the transcoding in the
    // helpers above.
    static void SetUpTestSuite() { xercesc::XMLPlatformUtils::Initialize(); }
    static void TearDownTestSuite() { xercesc::XMLPlatformUtils::Terminate(); }

    // Destroying the parsers frees their documents too, so elements, lists and iterators obtained
    // from them must not be used afterwards.
    void TearDown() override { m_parsers.clear(); }

    // The returned root belongs to the document, which stays with its parser in m_parsers. A test
    // can therefore parse several documents, and earlier elements remain valid.
    xercesc::DOMElement* parse(const std::string& xml) {
        auto& parser = m_parsers.emplace_back(std::make_unique<xercesc::XercesDOMParser>());
        parser->setDoNamespaces(false);
        parser->setLoadExternalDTD(false);
        parser->setCreateEntityReferenceNodes(false);
        // The source reads the string's memory without taking ownership. That is enough because
        // parsing finishes before this method returns.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(),
                                          "test");
        parser->parse(source);
        EXPECT_EQ(parser->getErrorCount(), 0u);
        return parser->getDocument()->getDocumentElement();
    }

    // Takes the iterator by value, so the caller's own does not move. It steps before it reads, so
    // the element the iterator already stands on is not in the result.
    static std::vector<std::string> walk(CZelXerces::CDomElementsIter it) {
        std::vector<std::string> names;
        while (it.next())
            names.push_back(text(it.getCurrentElement()->getTagName()));
        return names;
    }

    // Each parser is held through a pointer, so growth of the vector moves only the pointers and
    // not the parsers.
    std::vector<std::unique_ptr<xercesc::XercesDOMParser>> m_parsers;
};

TEST_F(CZelXercesTest, StepsOverElementNodesOnlyAndEndsAfterTheLast) {
    // The root has five child nodes: a, text, b, a comment and c. The iterator must skip the text
    // and the comment, and must not descend to d inside c.
    xercesc::DOMElement* root = parse("<root><a/>text<b x='1'/><!--note--><c><d/></c></root>");
    xercesc::DOMNodeList* children = root->getChildNodes();
    auto it = CZelXerces::iterate(children);
    EXPECT_TRUE(it.atNodeListBegin());
    EXPECT_FALSE(it.atNodeListEnd());
    // A new iterator stands before the first node and has no current element until next succeeds.
    EXPECT_THROW((void)it.getCurrentElement(), CZelException) << "before the first step";

    ASSERT_TRUE(it.next());
    EXPECT_FALSE(it.atNodeListBegin());
    EXPECT_EQ(text(it.getCurrentElement()->getTagName()), "a");
    ASSERT_TRUE(it.next());
    EXPECT_EQ(text(it.getCurrentElement()->getTagName()), "b");
    ASSERT_TRUE(it.next());
    EXPECT_EQ(text(it.getCurrentElement()->getTagName()), "c");
    // Standing on the last element is not yet the end; only the failed step that follows gets
    // there.
    EXPECT_FALSE(it.atNodeListEnd());
    EXPECT_FALSE(it.next());
    EXPECT_TRUE(it.atNodeListEnd());
    EXPECT_FALSE(it.next()) << "at the end nothing moves";
    EXPECT_THROW((void)it.getCurrentElement(), CZelException);
}

// Begin and end are distinct positions even in an empty list: the index starts at -1, and the
// first step moves it to 0, which equals the length.
TEST_F(CZelXercesTest, EmptyListIsAtBeginAndNotAtEndUntilTheFirstStep) {
    xercesc::DOMElement* root = parse("<root/>");
    auto it = CZelXerces::iterate(root->getChildNodes());
    EXPECT_TRUE(it.atNodeListBegin());
    EXPECT_FALSE(it.atNodeListEnd()) << "-1 is below the length 0";
    EXPECT_FALSE(it.next());
    EXPECT_TRUE(it.atNodeListEnd());
}

TEST_F(CZelXercesTest, WalksAListByTagNameAcrossTheTree) {
    xercesc::DOMElement* root =
        parse("<root><item n='1'/><group><item n='2'/></group><item n='3'/></root>");
    const XmlName item("item");
    const XmlName n("n");
    // This list holds matching descendants in document order, not just children, so the item
    // inside group comes second.
    auto it = CZelXerces::iterate(root->getElementsByTagName(item.m_value));
    std::vector<std::string> values;
    while (it.next())
        values.push_back(text(it.getCurrentElement()->getAttribute(n.m_value)));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(CZelXercesTest, AssignmentAndCopiesCarryTheIndexAndWalkOnTheirOwn) {
    xercesc::DOMElement* root = parse("<root><a/><b/><c/></root>");
    auto it = CZelXerces::iterate(root->getChildNodes());
    // Puts the iterator on a, so that a copy which lost its position would start again at a.
    it.next();
    auto copy = it;
    // Starts on a different list, so the assignment has to replace the list as well as the index.
    // Keeping the old list could not give b and c.
    auto assigned = CZelXerces::iterate(parse("<other><x/></other>")->getChildNodes());
    assigned = it;
    EXPECT_EQ(walk(copy), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(walk(assigned), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(text(it.getCurrentElement()->getTagName()), "a") << "the source did not move";
}

TEST_F(CZelXercesTest, LiveListThatShrinksEndsTheWalkSafely) {
    xercesc::DOMElement* root = parse("<root><a/><b/></root>");
    auto it = CZelXerces::iterate(root->getChildNodes());
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.next());  // at b
    // The child list is live, so its length drops from 2 to 1 while the iterator still has index
    // 1, which is now past the last node. The detached node no longer belongs to the tree and is
    // released explicitly.
    root->removeChild(root->getLastChild())->release();
    EXPECT_TRUE(it.atNodeListEnd());
    EXPECT_THROW((void)it.getCurrentElement(), CZelException);
    // A further step must report the end and not fail on the position that has disappeared.
    EXPECT_FALSE(it.next());
}

// The null list is refused when the iterator is created, not at the first step, and with the null
// pointer code.
TEST_F(CZelXercesTest, NullListIsRejected) {
    try {
        (void)CZelXerces::iterate(nullptr);
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelNullPointer);
    }
}

}  // namespace
