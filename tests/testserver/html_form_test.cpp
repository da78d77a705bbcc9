/*
 * Checks what the form parser takes from a page: method, action, hidden fields and submit buttons.
 * One test reads a complete page with mixed spelling and quoting, the other reads pages that break
 * off in the middle of markup.
 */
#include "testserver/html_form.h"

#include <gtest/gtest.h>

namespace {

using testserver::HtmlForm;
using Fields = std::vector<HtmlForm::Field>;

TEST(HtmlForm, ReadsTheAuthorizationPageAsABrowserWould) {
    auto forms = HtmlForm::parse(R"(<!doctype html><html><body>
        <h1>Ormvale Drive &amp; Demo</h1>
        <!-- <form action="/commented-out"><button name="decision" value="allow"></button></form> -->
        <FORM Method="POST" action='/oauth/authorize/decision?x=1&amp;y=2'>
          <input type="hidden" name="client_id" value="ormvale-drive">
          <input type=hidden name=state value=abc />
          <input type="HIDDEN" name="note" value="&quot;a&quot; &lt;&#38;&gt; &#x20AC;&#8364; &unknown; &#xZZ;">
          <input type="text" name="visible" value="typed">
          <input type="hidden" value="nameless">
          <button type="submit" name="decision" value="allow">Allow</button>
          <button name="decision" value="deny">Deny</button>
          <button type="button" name="help" value="x">?</button>
          <input type="submit" name="other" value="Go">
        </form>
        <form><input type="hidden" name="second" value="2"></form>
        <input type="hidden" name="outside" value="form">
        </body></html>)");
    // The form inside the HTML comment does not count, and the hidden input after the last form
    // belongs to none.
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0].method, "post");
    EXPECT_EQ(forms[0].action, "/oauth/authorize/decision?x=1&y=2");
    // The text input and the nameless hidden input are left out. Both numeric references give the
    // euro sign, E2 82 AC in UTF-8, while unknown or malformed references stay as written.
    EXPECT_EQ(forms[0].hiddenFields,
              (Fields{{"client_id", "ormvale-drive"},
                      {"state", "abc"},
                      {"note", "\"a\" <&> \xE2\x82\xAC\xE2\x82\xAC &unknown; &#xZZ;"}}));
    // A button without a type submits, so "deny" is listed; type="button" does not, so "help" is
    // missing.
    EXPECT_EQ(forms[0].submitButtons, (Fields{{"decision", "allow"}, {"decision", "deny"}, {"other", "Go"}}));
    EXPECT_EQ(forms[1].method, "get");
    EXPECT_EQ(forms[1].action, "");
    EXPECT_EQ(forms[1].hiddenFields, (Fields{{"second", "2"}}));
}

TEST(HtmlForm, BrokenMarkupEndsWithoutReadingPastThePage) {
    // 1114112 is one past the highest Unicode code point, 1114111.
    for (const char* page :
         {"<form method=post", "<form method=\"post", "<!-- open", "<input name=a value=\"b", "<",
          "<form><input type=hidden name=a value=b", "&#1114112;"}) {
        SCOPED_TRACE(page);
        auto forms = HtmlForm::parse(page);
        EXPECT_LE(forms.size(), 1u);
    }
    // An input cut off by the end of the page still counts, with the value read so far.
    auto unclosed = HtmlForm::parse("<form><input type=hidden name=a value=b");
    ASSERT_EQ(unclosed.size(), 1u);
    EXPECT_EQ(unclosed[0].hiddenFields, (Fields{{"a", "b"}}));
}

} // namespace
