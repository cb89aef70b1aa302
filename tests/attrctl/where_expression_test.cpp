// The --where grammar against the shared table of cases (where_cases.txt),
// which the Python package's find is tested against too.
#include "where_expression.h"

#include "failures.h"
#include "typed_value.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace attrctl {
namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

struct FixtureFile {
    std::string name;
    std::map<std::string, TypedValue> values;
};

struct Case {
    int line;
    std::string kind;  // "match" or "error"
    std::string where;
    std::string expected;
};

struct Table {
    std::vector<FixtureFile> files;
    std::vector<Case> cases;
};

Table ReadTable() {
    Table table;
    std::ifstream in(ATTR_WHERE_CASES);
    EXPECT_TRUE(in) << "cannot read " << ATTR_WHERE_CASES;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = Fields(line);
        if (fields[0] == "file") {
            FixtureFile file{fields.at(1), {}};
            ValueSources sources;
            sources.files = false;
            for (std::size_t i = 2; i < fields.size(); ++i) {
                Assignment assignment = ParseAssignment(fields[i], sources);
                file.values[assignment.name] = assignment.value;
            }
            table.files.push_back(std::move(file));
        } else {
            EXPECT_EQ(fields.size(), 3u) << "line " << number;
            table.cases.push_back(Case{number, fields.at(0), fields.at(1), fields.at(2)});
        }
    }
    return table;
}

std::string Matching(const WhereExpression& expression, const std::vector<FixtureFile>& files) {
    std::string matched;
    for (const FixtureFile& file : files) {
        std::vector<std::optional<TypedValue>> values;
        for (const std::string& name : expression.names()) {
            const auto found = file.values.find(name);
            values.push_back(found == file.values.end() ? std::nullopt : std::optional<TypedValue>(found->second));
        }
        if (!expression.Matches(values)) continue;
        if (!matched.empty()) matched += ',';
        matched += file.name;
    }
    return matched.empty() ? "-" : matched;
}

TEST(WhereExpression, EveryCaseOfTheTable) {
    const Table table = ReadTable();
    ASSERT_GT(table.files.size(), 0u);
    ASSERT_GT(table.cases.size(), 0u);
    for (const Case& c : table.cases) {
        SCOPED_TRACE("where_cases.txt:" + std::to_string(c.line) + ": " + c.where);
        if (c.kind == "match") {
            try {
                EXPECT_EQ(Matching(WhereExpression::Parse(c.where), table.files), c.expected);
            } catch (const WhereSyntaxError& error) {
                ADD_FAILURE() << "refused at " << error.column << ": " << error.message;
            }
        } else {
            ASSERT_EQ(c.kind, "error");
            try {
                WhereExpression::Parse(c.where);
                ADD_FAILURE() << "taken";
            } catch (const WhereSyntaxError& error) {
                EXPECT_EQ(std::to_string(error.column), c.expected) << error.message;
                EXPECT_FALSE(error.message.empty());
            }
        }
    }
}

TEST(WhereExpression, NamesEachOnceInTheOrderOfFirstUse) {
    const WhereExpression expression = WhereExpression::Parse("title ~ \"a*\" or pages > 1 and not title or blob");
    EXPECT_EQ(expression.names(), (std::vector<std::string>{"title", "pages", "blob"}));
}

TEST(WhereExpression, ErrorShowsTheExpressionWithACaretUnderThePlace) {
    try {
        WhereExpression::Parse("pages > ");
        FAIL() << "taken";
    } catch (const WhereSyntaxError& error) {
        EXPECT_EQ(DescribeWhereError("pages > ", error),
                  "--where: expected a literal after \">\", not the end (at character 9)\n"
                  "  pages > \n"
                  "          ^");
    }
}

TEST(WhereExpression, PrintNamesAreCheckedAsValueNames) {
    EXPECT_EQ(CheckedValueName("a\\x2cb", "--print"), "a,b");
    EXPECT_THROW(CheckedValueName("$id", "--print"), UsageError);
    EXPECT_THROW(CheckedValueName("", "--print"), UsageError);
}

}  // namespace
}  // namespace attrctl
