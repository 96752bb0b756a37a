// The classes of management objects a host knows, and the loader of the XML file that lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nxzel::host {

// One known class and the attribute names it usually has. The names are
// advice for a person and for tools: an object of the class may carry
// attributes the list lacks.
struct CZelSchemaClass {
    std::string m_name;
    std::vector<std::string> m_attributes;

    friend bool operator==(const CZelSchemaClass&, const CZelSchemaClass&) = default;
};

// A value type: the classes in the order the file lists them, names unique.
class CZelHostSchema {
  public:
    CZelHostSchema() = default;
    // Throws CZelHostError for a class without a name or a name given twice.
    explicit CZelHostSchema(std::vector<CZelSchemaClass> classes);

    // The class of that name (compared byte for byte), or null.
    const CZelSchemaClass* find(std::string_view className) const noexcept;
    bool knows(std::string_view className) const noexcept { return find(className) != nullptr; }
    const std::vector<CZelSchemaClass>& classes() const noexcept { return m_classes; }
    // "Router, Interface, Link, User", or "no class" for an empty schema.
    std::string classNames() const;

    friend bool operator==(const CZelHostSchema&, const CZelHostSchema&) = default;

  private:
    std::vector<CZelSchemaClass> m_classes;
};

// The schema of the example data, the one a host uses unless it is given a
// file: Router (name, vendor, model, location, address), Interface (router,
// name, speed, status, address), Link (from, to, bandwidth) and User (login,
// name, role, email). examples/schema.xml lists the same.
const CZelHostSchema& zelDefaultSchema();

// Reads a schema from XML text:
//   <schema>
//     <class name="Router"><attribute name="name"/>...</class>
//     ...
//   </schema>
// Whitespace and comments between elements are ignored; anything else (a
// DOCTYPE, and so any entity declaration, other elements or attributes,
// text) is refused. sourceName names the text in messages. Throws
// CZelHostError "SOURCE:LINE:COLUMN: what is wrong" for malformed XML or
// content that is not a schema, with the outside texts in it made safe.
CZelHostSchema parseZelSchema(std::string_view xml, const std::string& sourceName);
// Reads the schema file at path, as parseZelSchema with the path as its
// source name; a file that cannot be read throws CZelHostError naming it.
CZelHostSchema loadZelSchema(const std::string& path);

}  // namespace nxzel::host
