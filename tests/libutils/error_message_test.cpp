// The message of every result code, and the codes without one.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include <velmo/velmo_error_code.h>

// Puts the expected texts into a map, then asks the library for the text of 1314 codes: 1311 in a
// row and three extremes. The 87 listed ones must give their own text, and the other 1227 the
// single fallback text, so a text added to the library without a row here fails as well.
TEST(ErrorMessages, EveryCodeHasItsTextAndEveryOtherCodeTheUnknownText)
{
    // One code and the exact text expected for it.
    struct Row {
        int code;
        const char *text;
    };
    // Texts are compared byte for byte, so spelling, full stops and trailing spaces are part of
    // the expectation. The order of the rows does not matter, since they go into a map before use.
    const Row rows[] = {
        { -1, "Failed to add policy" },
        { -2, "Failed to delete policy" },
        { -3, "Failed to update policy" },
        { -4, "Failed to get policy" },
        { -5, "Main policy does not exist, please add it first" },
        { -6, "Velmo security module is not enabled" },
        { -7, "The Velmo security module's submodule is not enabled" },
        { -8, "Invalid private directory" },
        { -9, "Adding or deleting the default privacy policy is not supported" },
        { -10, "Failed to retrieve the system security mode" },
        { -14, "Immutable protection" },
        { -100, "File operation failed" },
        { -101, "Not an absolute path" },
        { -102, "Not a file path" },
        { -103, "Not a directory path" },
        { -104, "File or directory path does not exist" },
        { -105, "The file is not an image " },
        { -200, "Package is not installed" },
        { -201, "Failed to query the package to which the file belongs" },
        { -202, "Failed to query the package's file list" },
        { -203, "Failed to obtain all installed software packages" },
        { -301, "Failed to open the database" },
        { -302, "Database table query error" },
        { -303, "Database table insertion error" },
        { -304, "Database table update error" },
        { -305, "Database table deletion error" },
        { -306, "Other database operation error" },
        { -400, "Failed to retrieve the process path" },
        { -401, "Failed to retrieve the process PID" },
        { -402, "Process does not exist" },
        { -500, "Current user does not have permission" },
        { -501, "API unauthorized, no permission" },
        { -502, "No permission to enable classified mode" },
        { -503, "Authorization is denied due to other circumstances" },
        { -504, "Authorization is denied due to risk env" },
        { -505, "Authorization is denied due to risk sandbox" },
        { -600, "DBus interface call failed" },
        { -601, "Failed to read DBus return value" },
        { -700, "firewall common error" },
        { -701, "firewall remote port error" },
        { -702, "firewall local port error" },
        { -703, "firewall remote IP error" },
        { -704, "firewall local IP error" },
        { -705, "firewall protocal error" },
        { -706, "firewall status error" },
        { -707, "firewall operation error" },
        { -708, "firewall network mode error" },
        { -709, "firewall direction error" },
        { -710, "firewall rule name is empty." },
        { -711, "firewall rule is empty." },
        { -800, "Other error" },
        { -801, "Invalid parameter" },
        { -802, "Command execution failed" },
        { -803, "Failed to allocate memory" },
        { -804, "The member variable is not initialized" },
        { -805, "dlopen failed to open the library" },
        { -1000, "native security: plugin manage or plugin error" },
        { -1001, "plugin manage invalid input parameter " },
        { -1002, "plugin manage registration failed." },
        { -1003, "plugin manage initialization failed" },
        { -1004, "plugin manage failed to obtain the scene name" },
        { -1005, "plugin manage registry is empty" },
        { -1006, "plugin manage the corresponding method cannot be found in the plugin registry" },
        { -1007, "plugin manage an error occurred in obtaining the plugin information" },
        { -1008, "plugin manage an error occurred in obtaining scene information" },
        { -1009, "plugin manage error in calling the sub-plugin interface" },
        { -1010, "plugin manage merge policy error" },
        { -1011, "plugin manage treturns a data parsing error" },
        { -1100, "plugin manage an unknown error" },
        { -1101, "plugin parameters are invalid." },
        { -1102, "plugin strategy already exists" },
        { -1103, "plugin strategy does not exist" },
        { -1104, "plugin permission denied" },
        { -1105, "plugin not support nolt" },
        { -1106, "plugin readonly filesystem" },
        { -1107, "plugin open file error" },
        { -1108, "plugin io error" },
        { -1109, "plugin compile policy error" },
        { -1110, "plugin sync policy error" },
        { -1111, "plugin invalid dynamic data" },
        { -1112, "plugin invalid section data" },
        { -1113, "plugin compile init policy error" },
        { -1114, "plugin invalid addon info" },
        { -1115, "plugin dlopen error" },
        { -1116, "plugin dlsym error" },
        { -1117, "plugin merge policy error" },
        { -1200, "plugin unknown error" },
    };
    // The count has to be raised with each new row. It catches a row lost by accident, which the
    // loop below would report as a mismatch of texts. It counts rows and not distinct codes.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 87u);

    // Every code from -1300 to 10 and the extremes: listed codes give their
    // text, all others (gaps inside a block included) the unknown text.
    std::map<int, const char *> table;
    // If two rows had the same code, the later one would replace the earlier one in the map
    // without a message.
    for (const auto &r : rows)
        table[r.code] = r.text;
    // INT_MIN has no positive counterpart in an int, while INT_MIN + 1 is the negative of INT_MAX.
    // A lookup that negates its argument or uses it as an index meets both edges here.
    std::vector<int> codes = { INT_MIN, INT_MAX, INT_MIN + 1 };
    // Starts 100 below the lowest listed code, -1200, and ends above zero, so that 0 and small
    // positive results are covered too.
    for (int c = -1300; c <= 10; ++c)
        codes.push_back(c);
    for (int c : codes) {
        // A find leaves the table as it is; operator[] would insert a null text for each unlisted
        // code it was asked about.
        auto it = table.find(c);
        const char *msg = velmo_get_error_message_by_error_code(c);
        ASSERT_NE(msg, nullptr) << c;
        // For example, -14 has a row and must give "Immutable protection", while -11 lies in the
        // gap after -10 and must give "unknown error code". The code is streamed because the loop
        // would otherwise not tell which one failed.
        EXPECT_STREQ(msg, it == table.end() ? "unknown error code" : it->second) << c;
    }
    // "The file is not an image" has 24 characters; the 25th is the trailing space, which is
    // easily lost when a text is edited.
    EXPECT_EQ(strlen(velmo_get_error_message_by_error_code(-105)), 25u);
}
