// A program that uses the framework classes the module exports, built from the installed headers.
//
// It links the module's shared library and includes only headers of include/
// (which bring in the platform declarations they need), as another framework
// module would. Each step prints what it did; the exit status is 0 when every
// check held.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstring>
#include <memory>

#include "CZelCast.h"
#include "CZelClient.h"
#include "CZelDereferenceRequest.h"
#include "CZelDereferenceRequestKey.h"
#include "CZelDereferenceRequestMgr.h"
#include "CZelException.h"
#include "CZelMapObjectContainer.h"
#include "CZelOrderedRulebase.h"
#include "CZelRulebaseData.h"
#include "CZelVectObjectContainer.h"
#include "CZelXerces.h"
#include "nxzel/CZelFieldPath.h"

using namespace nxzel;

namespace {

// Holds the number of checks that did not hold so far. A failed check only raises it, and main
// turns it into the last line printed and the exit status.
int g_failures = 0;

// Goes on after a failure, so one run reports each broken check it reaches. An exception that a
// step does not catch still ends the program, because main catches none.
void check(bool condition, const char* what) {
    std::printf("%s %s\n", condition ? "ok  " : "FAIL", what);
    if (!condition)
        ++g_failures;
}

void fieldPaths() {
    // The slashes split the text into three elements: index 0 is "#@IPerson.id", 1 is "address"
    // and 2 is "city". In the first, "#" sets the uid flag, "@" the reference flag, and the dot
    // parts interface from field name.
    const CZelFieldPath path{CZelString("#@IPerson.id/address/city")};
    const CZelFPElement& first = path.getElement(0);
    // The expected text has no "#" although isUid() is true: an element's own text form does not
    // carry the uid flag.
    check(first.serialize() == "@IPerson.id" && first.isUid() && first.hasReference(),
          "a parsed element has its flags and its text form");
    check(first.getInterface() == "IPerson" && first.getFieldName() == "id",
          "an element hands out copies of its names");
    const CZelFPElement plain = path.getElement(1);
    // Only the signs are checked: "address" comes before "city", and the element with interface
    // and flags comes after the plain one.
    check(plain.compare(path.getElement(2)) < 0 && first.compare(plain) > 0,
          "elements compare as an order");
    try {
        (void)plain.getInterface();
        // Reached only when getInterface() returned, so it records the missing exception as a
        // failure.
        check(false, "an element without interface throws");
    } catch (const CZelException& e) {
        // The line number an exception reports is part of what is expected here, so the 75 has to
        // change together with the one getInterface() reports.
        check(e.getCode() == eZelNoInterface && e.getLine() == 75,
              "an element without interface throws code 46");
    }

    CZelDereferenceRequestKey key(CZelString("owner / name"), CZelString("people"));
    // The blanks around the slash must survive: the key returns its source text, not a path
    // written out again.
    check(key.getFieldPathAsString() == "owner / name", "a key keeps the text it was built from");
    // Replacing the path must replace the kept text as well, while the result set "people" stays.
    // The copy is taken afterwards, so it shows both.
    key.setFieldPath(CZelFieldPath(CZelString("owner/address")));
    const CZelDereferenceRequestKey copy(key);
    check(copy.getFieldPathAsString() == "owner/address" && copy.getResultSet() == "people",
          "a copied key has the new path's text and the result set");
}

void requests() {
    CZelDereferenceRequest::StringMap map;
    map["field"] = "value";
    CZelDereferenceRequest request(CZelString("req"), map);
    CZelDereferenceRequest other{CZelString("other")};
    // The target was built without a map, so the one entry it has afterwards can only come from
    // the source.
    other = request;
    check(other.getStringMap().size() == 1, "an assigned request has the source's map");

    CZelDereferenceRequestMgr manager;
    check(manager.empty() && manager.size() == 0 && !manager.getInitiatingObject(),
          "a new request manager is empty");
    // The manager takes over the request through the unique_ptr, so it is given a copy and the
    // local request stays usable.
    manager.addRequest("k", std::make_unique<CZelDereferenceRequest>(request));
    CZelDereferenceRequestMgr::iterator it;
    it = manager.begin();
    check(it.getKey() == "k" && manager.getFieldPath().empty(),
          "the request manager's iterator walks its requests");
}

void rulebaseAndContainers() {
    nxatlCComPtr<CZelOrderedRulebase> rulebase(new CZelOrderedRulebase(
        nullptr, nxatlCComPtr<CZelRulebaseData>(new CZelRulebaseData()), false));
    nxatlCComPtr<CZelVectObjectContainer> eli(new CZelVectObjectContainer());
    rulebase->setEliContainer(eli);
    rulebase->setZelClient(nxatlCComPtr<CZelClient>(new CZelClient()));
    // Comparing addresses shows that the rulebase hands back the very container it was given. No
    // entity container was set, so that one must be null.
    check(rulebase->getEliContainer().get() == eli.get() && !rulebase->getEntityContainer(),
          "the rulebase holds the containers it was given");
    check(CZelOrderedRulebase::castToInterface(rulebase).get() == rulebase->castToInterface().get(),
          "both casts give the rulebase's interface");
    check(
        rulebase->getRulebaseData() && !rulebase->getDataObject() && !rulebase->isInDerefAllState(),
        "the rulebase hands out its data");
    try {
        (void)rulebase->toHvset();
        check(false, "the rulebase's value-set conversion throws");
    } catch (const CZelException& e) {
        // The exception is recognised by its source name and line, so both belong to the behaviour
        // that callers of toHvset() see.
        check(e.getSourceFile() == "CZelOrderedRulebase" && e.getLine() == 67,
              "the rulebase's value-set conversion throws");
    }

    nxatlCComPtr<CZelMapObjectContainer> map(new CZelMapObjectContainer());
    nxatlCComPtr<IZelVectObjectContainer> itf = eli->castToInterface();
    CZelString name("owner");
    map->addContainer(itf, name);
    // The copy is filled by the copy constructor and then assigned from the same source; the walk
    // below must still find the entry "owner".
    nxatlCComPtr<CZelMapObjectContainer> copy(new CZelMapObjectContainer(*map));
    *copy = *map;
    nxatlCComPtr<IZelMapObjContainerIter> walk = copy->getIter();
    // The entry's address equals that of the original container, so copying a map shares its
    // containers and does not clone them.
    check(!walk->end() && walk->getFirst() == "owner" &&
              walk->getSecond().get().get() == CZelVectObjectContainer::castToInterface(eli).get(),
          "a copied map container walks the same entries");
    // The static_cast is not checked at run time; it holds only as long as getIter() hands out a
    // CZelMapObjContainerIter.
    CZelMapObjContainerIter iterCopy(*static_cast<CZelMapObjContainerIter*>(walk.get()));
    // Starts as a non-null value, its own address, so that the null found afterwards must have
    // been written by QueryInterface.
    void* out = &out;
    check(iterCopy.QueryInterface(IID_nxIUnknown, &out) == E_NOINTERFACE && out == nullptr,
          "the iterator offers no interface");
    // The array form needs a default constructor and a destructor that code outside the module can
    // reach.
    delete[] new CZelMapObjectContainer[2];
}

void clientAndValues() {
    nxatlCComPtr<CZelClient> client(new CZelClient());
    check(client->getQueryNotifMgr() != nullptr && client->getObjectNotifMgr() != nullptr,
          "a client has its notification managers");
    const CZelException empty;
    check(empty.getCode() == eZelNoError && empty.getMessage().empty(),
          "a default exception has code 0 and no texts");
    nxatlCComPtr<CZelVectObjectContainer> container(new CZelVectObjectContainer());
    CZelCast cast;
    cast = CZelCast(static_cast<IZelObjectContainer*>(container.get()));
    // The holder was given one interface of the object and is asked for another; the answer must
    // be the address a static_cast of the same object gives.
    check(cast.query<IZelVectObjectContainer>(IID_IZelVectObjectContainer).get() ==
              static_cast<IZelVectObjectContainer*>(container.get()),
          "an assigned interface holder asks its object for an interface");
    CZelXerces xerces;
    xerces = CZelXerces();
}

void domElements() {
    xercesc::XMLPlatformUtils::Initialize();
    {
        // The enclosing braces end the parser's life, and that of the document it owns, before
        // Terminate() is called. Xerces objects must not outlive the library's shutdown.
        static const char kXml[] = "<root><a/> <b/><!-- c --></root>";
        xercesc::XercesDOMParser parser;
        // strlen leaves out the closing NUL, which would not be legal XML after the root element.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(kXml), std::strlen(kXml),
                                          "example");
        parser.parse(source);
        // The list has four nodes: a, a blank text, b and a comment. Only a and b are elements,
        // hence the 2 expected below.
        CZelXerces::CDomElementsIter it =
            CZelXerces::iterate(parser.getDocument()->getDocumentElement()->getChildNodes());
        check(it.atNodeListBegin() && !it.atNodeListEnd(), "a new DOM iterator is at the begin");
        int elements = 0;
        while (it.next())
            ++elements;
        CZelXerces::CDomElementsIter copy = it;
        copy = it;
        check(elements == 2 && copy.atNodeListEnd(), "the DOM iterator steps over the elements");
    }
    xercesc::XMLPlatformUtils::Terminate();
}

}  // namespace

int main() {
    fieldPaths();
    requests();
    rulebaseAndContainers();
    clientAndValues();
    domElements();
    std::printf("%d failed\n", g_failures);
    // The count itself is not returned, since many systems keep just eight bits of the status and
    // 256 failures would look like success.
    return g_failures == 0 ? 0 : 1;
}
