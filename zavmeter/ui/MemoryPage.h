#pragma once

// Test helper: the dialog's window and page in memory. The page starts with the elements of
// the program's page resource and keeps what the dialog writes into it; message boxes
// stay open until the test closes them, as a user would.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zavmeter/ui/DialogHost.h"
#include "zavmeter/ui/MeterResources.h"

class CMemoryPage : public IDialogHost, public IPage {
  public:
    CMemoryPage(std::string documents, std::string temp)
        : m_strDocuments(std::move(documents)), m_strTemp(std::move(temp)) {
        std::string page;
        MeterResource(kPageResource, page);
        m_ids = CElementIds::FromHtml(page);
    }

    // IDialogHost
    IPage& Page() override { return *this; }
    void SetTitle(const std::string& title) override { m_strTitle = title; }
    void ShowMessageBox(const std::string& text, std::function<void()> closed) override {
        m_boxes.push_back(text);
        m_open.push_back(std::move(closed));
    }
    bool OpenWithDefaultProgram(const std::string& path, std::string& error) override {
        m_opened.push_back(path);
        error = "no program for it";
        return m_bCanOpen;
    }
    std::string DocumentsFolder() const override { return m_strDocuments; }
    std::string TempFolder() const override { return m_strTemp; }

    // IPage
    bool ElementExists(std::string_view id) const override { return m_ids.Contains(id); }
    void ReplaceOuterHtml(std::string_view id, const std::string& markup) override {
        m_ids.Replace(id, markup);
        m_replaced.push_back(markup);
        if (m_fnOnReplace) {
            m_fnOnReplace(markup);
        }
    }
    void BindClicks(const std::vector<std::string_view>& ids) override {
        m_bound.assign(ids.begin(), ids.end());
    }
    void SetTexts(const std::vector<PageText>& texts) override {
        if (m_fnOnSetTexts) {
            m_fnOnSetTexts();
        }
        for (const PageText& t : texts) {
            m_texts[std::string(t.id)] = *t.text;
        }
        ++m_nTextUpdates;
    }
    void SetStyleTop(std::string_view id, float pixels) override {
        m_styleTop[std::string(id)] = pixels;
    }

    //! The user closes the oldest open message box.
    void CloseBox() {
        if (!m_open.empty()) {
            const std::function<void()> closed = m_open.front();
            m_open.erase(m_open.begin());
            closed();
        }
    }

    std::string m_strDocuments;
    std::string m_strTemp;
    CElementIds m_ids;
    std::string m_strTitle = "ZAVmeter 3.6";
    std::vector<std::string> m_boxes;
    std::vector<std::function<void()>> m_open;
    std::vector<std::string> m_opened;
    bool m_bCanOpen = true;
    std::vector<std::string> m_replaced;
    std::function<void(const std::string& markup)> m_fnOnReplace;  // a test's look at it
    std::vector<std::string> m_bound;
    std::map<std::string, std::string> m_texts;
    std::map<std::string, float> m_styleTop;
    int m_nTextUpdates = 0;
    std::function<void()> m_fnOnSetTexts;  // runs as the texts arrive
};
