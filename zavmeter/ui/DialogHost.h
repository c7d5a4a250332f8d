#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

//! One text for the page: plain text, or HTML for elements that hold markup.
struct PageText {
    std::string_view id;
    const std::string* text;
    bool html;
};

//! The page of the meter's window as the dialog uses it. Every call is made on the
//! user-interface thread and returns at once; the page applies the changes in call order.
class IPage {
  public:
    virtual ~IPage() = default;
    //! Whether an element with this id is on the page now.
    virtual bool ElementExists(std::string_view id) const = 0;
    //! Replaces the element `id` by `markup`, the markup of one element. When the new
    //! element's id is one whose clicks are bound, its click is bound too.
    virtual void ReplaceOuterHtml(std::string_view id, const std::string& markup) = 0;
    //! Binds the clicks of these elements, now and after any replacement, to the window's
    //! click handler (the dialog's OnPageClick).
    virtual void BindClicks(const std::vector<std::string_view>& ids) = 0;
    //! Sets the texts of elements, in one pass.
    virtual void SetTexts(const std::vector<PageText>& texts) = 0;
    //! Sets the style top position of an element, in pixels.
    virtual void SetStyleTop(std::string_view id, float pixels) = 0;
};

//! What the dialog needs of its window besides the page.
class IDialogHost {
  public:
    virtual ~IDialogHost() = default;
    virtual IPage& Page() = 0;
    virtual void SetTitle(const std::string& title) = 0;
    //! Shows a message box (no owner, the program's caption, one OK button) and returns at
    //! once; `closed` runs on the user-interface thread when the user has closed it.
    virtual void ShowMessageBox(const std::string& text, std::function<void()> closed) = 0;
    //! Opens a file with the user's default program for its type; false with a message
    //! when none could be started.
    virtual bool OpenWithDefaultProgram(const std::string& path, std::string& error) = 0;
    //! The user's documents folder and temporary folder.
    virtual std::string DocumentsFolder() const = 0;
    virtual std::string TempFolder() const = 0;
};

//! The ids of a page's elements, kept in step with outer-HTML replacements.
class CElementIds {
  public:
    //! Every id="..." of an HTML text.
    static CElementIds FromHtml(std::string_view html);
    //! The id of the first element of `markup`; empty when it has none.
    static std::string IdOf(std::string_view markup);

    bool Contains(std::string_view id) const { return m_ids.find(id) != m_ids.end(); }
    //! The element `id` gives way to the element of `markup`.
    void Replace(std::string_view id, std::string_view markup);

  private:
    std::set<std::string, std::less<>> m_ids;
};
