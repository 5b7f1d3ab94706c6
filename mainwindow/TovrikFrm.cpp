// Construction of the main window: controls, layout, menus and wiring.
#include "TovrikFrm.h"

#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "ImageResources.h"
#include "InitializeWorkerLink.h"
#include "WindowIds.h"
#include "MySystemTrayIcon.h"
#include "TovrikSettings.h"

namespace {

// Identifiers of the 102 pieces and 6 labels, handed out at start-up in
// creation order.
struct ActionIds {
    // Indexed by button, then by piece. Each button has 17 pieces: ten frame lines, six body areas
    // and the icon; six buttons make the 102.
    std::array<std::array<long, kPieceCount>, kActionCount> pieces{};
    std::array<long, kActionCount> labels{};
    ActionIds()
    {
        for (size_t b = 0; b < kActionCount; ++b) {
            for (size_t p = 0; p < kPieceCount; ++p)
                pieces[b][p] = NewWindowId();
            labels[b] = NewWindowId();
        }
    }
};

const ActionIds& TheActionIds()
{
    // Built on the first call, so a caller that runs during static initialization still gets a
    // filled table.
    static const ActionIds ids;
    return ids;
}

// Calling the function here fills the table during start-up, ahead of the window identifiers
// defined below, instead of when the first button is built.
const ActionIds& actionIdsAtStartUp = TheActionIds();

// The numeric value of a key is used as the index into kActionButtons, here and in
// BuildActionButton, so the entries of that table must stand in the order of their keys.
wxString PieceName(ActionKey key, size_t piece)
{
    return wxString("ID_BTN_") + kActionButtons[static_cast<size_t>(key)].namePart +
           kPieceSuffixes[piece];
}

wxString LabelName(ActionKey key)
{
    return wxString("ID_LBE_") + kActionButtons[static_cast<size_t>(key)].namePart;
}

}  // namespace

// These values come from calls made at start-up, in the order written here. They are not
// compile-time constants and cannot serve as case labels.
const long TovrikFrm::ID_PNL_MAIN = NewWindowId();
const long TovrikFrm::ID_TREE_SLOT_LIST = NewWindowId();
const long TovrikFrm::ID_LIST_SLOT_TOKEN_INFO = NewWindowId();
const long TovrikFrm::ID_SBAR_MAIN = NewWindowId();
const long TovrikFrm::ID_MNU_SAVE_DETAILS = NewWindowId();
const long TovrikFrm::ID_MNU_EXIT = NewWindowId();
const long TovrikFrm::ID_MNU_CERTIFICATE_MANAGER = NewWindowId();
const long TovrikFrm::ID_MNU_DATA_OBJECT_MANAGER = NewWindowId();
const long TovrikFrm::ID_MNU_SECRET_KEY_MANAGER = NewWindowId();
const long TovrikFrm::ID_MNU_SETTINGS = NewWindowId();
const long TovrikFrm::ID_MNU_LANGUAGE = NewWindowId();
const long TovrikFrm::ID_MNU_ENGLISH = NewWindowId();
const long TovrikFrm::ID_MNU_PORTUGUESE = NewWindowId();
const long TovrikFrm::ID_MNU_BULGARIAN = NewWindowId();
const long TovrikFrm::ID_MNU_SPANISH = NewWindowId();
const long TovrikFrm::ID_MNU_ABOUT = NewWindowId();
const long TovrikFrm::ID_MNU_HELP_TOPICS = NewWindowId();

// Not passed through translation, so the caption is the same in every language. The two escaped
// bytes are one UTF-8 character; the second escape ends at the "r" only because that is no
// hexadecimal digit.
const wxString TovrikFrm::kCaption = wxString::FromUTF8("TVL Gerenciador de Certificados - Utilit\xC3\xA1rios");

// piece must be below kPieceCount; the index is not checked.
long TovrikFrm::ActionPieceId(ActionKey key, size_t piece)
{
    return TheActionIds().pieces[static_cast<size_t>(key)][piece];
}

long TovrikFrm::ActionLabelId(ActionKey key)
{
    return TheActionIds().labels[static_cast<size_t>(key)];
}

// Builds the controls first, then connects events, then fills in start values. settings is
// dereferenced without a test and must not be null, whereas RemoveUnavailableLanguages accepts a
// null app.
TovrikFrm::TovrikFrm(wxWindow* parent, AppServices* app, TovrikSettings* settings,
                     TovrikCryptoki* cryptoki, int extraButtonWidth)
    : app(app), settings(settings), cryptoki(cryptoki)
{
    // Longer captions get their room from the left side: the lists are 494 - e wide and the
    // buttons 164 + e, so with e = 20 the widths are 474 and 184 and the sum stays 658 layout
    // units.
    const int e = extraButtonWidth;
    // The base class was default-constructed, so the native window exists only from here on, and
    // no child can be created earlier. The style has no resizing border. The title given here is
    // replaced by kCaption further down.
    Create(parent, wxID_ANY, _("TVL Certificate Management Utility"), wxDefaultPosition,
           wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX,
           "wxID_ANY");
    const DialogLayout layout(this);

    // Controls and layout. Alignment flags that a sizer ignores next to
    // wxEXPAND are left out; the toolkit rejects the combination.
    auto* rootSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* panel = new wxPanel(this, ID_PNL_MAIN, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                              "ID_PNL_MAIN");
    // Two columns, of which only the left one grows; the button column keeps its width when the
    // window is enlarged.
    auto* mainGrid = new wxFlexGridSizer(2, 0, 0);
    mainGrid->AddGrowableCol(0);
    mainGrid->AddGrowableRow(0);
    auto* leftGrid = new wxFlexGridSizer(1, 0, 0);
    leftGrid->AddGrowableCol(0);
    // Row 1 is the information list, which takes all extra height while the slot tree keeps its
    // own.
    leftGrid->AddGrowableRow(1);

    auto* slotBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Slot List"));
    slotTree = new wxTreeCtrl(panel, ID_TREE_SLOT_LIST, wxDefaultPosition, layout.Size(494 - e, 100),
                              wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT |
                                  wxCLIP_CHILDREN,
                              wxDefaultValidator, "ID_TREE_SLOT_LIST");
    slotBox->Add(slotTree, 1, wxALL | wxEXPAND, 3);
    auto* infoBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Slot and Token Information"));
    infoList = new wxListCtrl(panel, ID_LIST_SLOT_TOKEN_INFO, wxDefaultPosition,
                              layout.Size(494 - e, 280),
                              wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES |
                                  wxCLIP_CHILDREN,
                              wxDefaultValidator, "ID_LIST_SLOT_TOKEN_INFO");
    infoBox->Add(infoList, 1, wxALL | wxEXPAND, 3);
    leftGrid->Add(slotBox, 1, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 5);
    leftGrid->Add(infoBox, 1, wxALL | wxEXPAND, 5);

    // Buttons are created in keyboard order and placed in screen order.
    std::array<wxSizer*, kActionCount> buttonSizers{};
    // Stored by key, so that the loop below can place the sizers in a different order. Every key
    // in kActionScreenOrder must also occur in kActionButtons, or a null sizer would be added.
    for (const ActionButtonInfo& info : kActionButtons)
        buttonSizers[static_cast<size_t>(info.key)] = BuildActionButton(panel, info.key, e);
    auto* buttonBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, wxEmptyString);
    auto* buttonColumn = new wxFlexGridSizer(1, 0, 0);
    // This empty strip is as wide as a button, like the gaps between the buttons, and keeps the
    // first button off the top edge.
    buttonColumn->Add(layout.X(164 + e), layout.Y(16), 1, wxLEFT | wxRIGHT | wxALIGN_CENTER, 5);
    for (size_t i = 0; i < kActionScreenOrder.size(); ++i) {
        if (i > 0)
            buttonColumn->Add(layout.X(164 + e), layout.Y(16), 1, wxALL | wxALIGN_CENTER, 0);
        buttonColumn->Add(buttonSizers[static_cast<size_t>(kActionScreenOrder[i])], 1,
                          wxALL | wxALIGN_CENTER, 0);
    }
    buttonBox->Add(buttonColumn, 1, wxALL | wxEXPAND, 0);

    mainGrid->Add(leftGrid, 1, wxALL | wxEXPAND, 0);
    mainGrid->Add(buttonBox, 1, wxALL | wxEXPAND, 5);
    panel->SetSizer(mainGrid);
    mainGrid->Fit(panel);
    mainGrid->SetSizeHints(panel);
    rootSizer->Add(panel, 1, wxALL | wxEXPAND, 0);
    SetSizer(rootSizer);

    statusBar = new wxStatusBar(this, ID_SBAR_MAIN, 0, "ID_SBAR_MAIN");
    // A positive width is in pixels and a negative one a share of the rest: field 0 is a 5-pixel
    // margin and field 1, the only one with a share, takes everything else.
    const int widths[2] = {5, -10};
    const int styles[2] = {wxSB_FLAT, wxSB_FLAT};
    statusBar->SetFieldsCount(2, widths);
    statusBar->SetStatusStyles(2, styles);
    SetStatusBar(statusBar);

    BuildMenus();
    FitTexts(this);
    // Comes after the menus, status bar and texts are in place, because Fit and SetSizeHints turn
    // the minimum sizes of that moment into the window's size and its lower limit.
    rootSizer->Fit(this);
    rootSizer->SetSizeHints(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);

    ConnectEvents();
    ConnectTokenFlows();
    ConnectTokenAdminFlows();
    // Destroy removes and deletes the entry. The Safe... helpers below look an item up first, so
    // later calls with this identifier do nothing.
    actionsMenu->Destroy(ID_MNU_SECRET_KEY_MANAGER);

    SetTitle(kCaption);
    CheckLanguageMenu(settings->GetDefaultLanguage());
    RemoveUnavailableLanguages();

    SetIcon(LoadIconResource("TVLLogo2"));
    // The tree hides its root, so what is added beneath it appears as the top level.
    rootItem = slotTree->AddRoot(wxEmptyString);
    auto* images = new wxImageList(16, 16, true, 1);
    // The order of the names decides the image index, 0 to 5, by which tree items refer to a
    // picture.
    for (const char* name : {"Image0", "Image1", "Image2", "Image3", "Image4", "Image5"})
        images->Add(LoadBitmapResource(name));
    // AssignImageList hands the list over to the tree, which deletes it; SetImageList would leave
    // that to this window.
    slotTree->AssignImageList(images);

    infoList->InsertColumn(0, _("Details"));
    infoList->InsertColumn(1, _("Value"));
    AutoSizeInfoColumns();
    statusBar->SetStatusText(wxEmptyString, 0);
    statusBar->SetStatusText(wxEmptyString, 1);

    // Created after the final caption is set, which it shows as its tooltip.
    trayIcon = new MySystemTrayIcon(this);
    // Bound this late so that iconize and activate events raised during construction cannot reach
    // the handlers while trayIcon is still unset.
    Bind(wxEVT_ICONIZE, &TovrikFrm::OnIconize, this);
    Bind(wxEVT_ACTIVATE, &TovrikFrm::OnActivate, this);

    // The records are reset before UpdateControls is handed slots[0].
    ResetSlotRecords();
    ResetTokenInfo();
    UpdateControls(false, slots[0]);
}

TovrikFrm::~TovrikFrm()
{
    // The worker reports to this window; it must be gone first.
    StopPolling();
    // An initialization worker may outlive the window; it must not report
    // to it any more.
    if (initializeLink != nullptr)
        initializeLink->Detach();
    // The list reports its emptying while the toolkit destroys it, after
    // this window's own members are gone.
    if (infoList != nullptr)
        infoList->Unbind(wxEVT_LIST_DELETE_ALL_ITEMS, &TovrikFrm::OnListDeleteAllItems, this);
    // The tray icon is not a child window, so the toolkit does not delete it along with the frame,
    // and it holds a pointer to this frame.
    delete trayIcon;
    trayIcon = nullptr;
}

// Lays one button out as six columns: left line, body, icon, body, label, right line. The windows
// belong to parent, while the returned sizer belongs to nobody until the caller adds it to another
// one.
wxSizer* TovrikFrm::BuildActionButton(wxWindow* parent, ActionKey key, int e)
{
    ActionButton& button = buttons[static_cast<size_t>(key)];
    const ActionButtonInfo& info = kActionButtons[static_cast<size_t>(key)];
    // The drawn sizes scale with the font; the frame lines stay one pixel
    // and the body pieces take what is left, so every column adds up to the
    // same height and the button to the width of its spacer.
    const DialogLayout layout(parent);
    const int height = layout.Y(48);
    const int inner = height - 2;
    const int body = layout.X(6);
    const int iconWidth = layout.X(36);
    // What remains after the two outer lines, the two body columns and the icon. If layout units
    // equal pixels and e is 0, that is 164 - 2 - 12 - 36 = 114.
    const int labelWidth = layout.X(164 + e) - 2 - 2 * body - iconWidth;
    const int iconHeight = layout.Y(36);
    // Rounds down; the piece below the icon is computed as the remainder and takes the odd pixel.
    // An inner height of 47 with a 36-pixel icon gives 5 above and 6 below.
    const int aboveIcon = (inner - iconHeight) / 2;
    const int aboveLabel = layout.Y(16);
    const int labelHeight = layout.Y(21);
    // Creates the window at once and records it in button.pieces, so the order of the statements
    // below is the creation order. Moving one changes the order of the windows, not only the
    // layout.
    auto piece = [&](size_t index, int width, int pieceHeight) {
        auto* made = new ButtonPiece(parent, ActionPieceId(key, index), wxSize(width, pieceHeight),
                                     PieceName(key, index));
        button.pieces[index] = made;
        return made;
    };
    // One column without gaps; a gap would break the frame lines apart where the pieces meet.
    auto column = [](int rows) { return new wxFlexGridSizer(rows, 1, 0, 0); };
    const int flags = wxALL | wxALIGN_CENTER;

    // Creation order: LINE_0, LINE_1, _0, LINE_2, LINE_3, _1, ICON, _2,
    // LINE_4, LINE_5, _3, LINE_6, LINE_7, _4, label, _5, LINE_8, LINE_9.
    auto* grid = new wxFlexGridSizer(1, 6, 0, 0);
    grid->Add(piece(0, 1, height), 1, flags, 0);

    auto* leftBody = column(3);
    leftBody->Add(piece(1, body, 1), 1, flags, 0);
    leftBody->Add(piece(kFirstBodyPiece + 0, body, inner), 1, flags, 0);
    leftBody->Add(piece(2, body, 1), 1, flags, 0);
    grid->Add(leftBody, 1, flags, 0);

    auto* iconColumn = column(5);
    iconColumn->Add(piece(3, iconWidth, 1), 1, flags, 0);
    iconColumn->Add(piece(kFirstBodyPiece + 1, iconWidth, aboveIcon), 1, flags, 0);
    iconColumn->Add(piece(kIconPiece, iconWidth, iconHeight), 1, flags, 0);
    iconColumn->Add(piece(kFirstBodyPiece + 2, iconWidth, inner - aboveIcon - iconHeight), 1,
                    flags, 0);
    iconColumn->Add(piece(4, iconWidth, 1), 1, flags, 0);
    grid->Add(iconColumn, 1, flags, 0);

    auto* middleBody = column(3);
    middleBody->Add(piece(5, body, 1), 1, flags, 0);
    middleBody->Add(piece(kFirstBodyPiece + 3, body, inner), 1, flags, 0);
    middleBody->Add(piece(6, body, 1), 1, flags, 0);
    grid->Add(middleBody, 1, flags, 0);

    auto* labelColumn = column(5);
    labelColumn->Add(piece(7, labelWidth, 1), 1, flags, 0);
    labelColumn->Add(piece(kFirstBodyPiece + 4, labelWidth, aboveLabel), 1, flags, 0);
    // A generic static text is a real window, so it receives mouse clicks.
    button.label = new wxGenericStaticText(parent, ActionLabelId(key), wxGetTranslation(info.caption),
                                           wxDefaultPosition, wxSize(labelWidth, labelHeight),
                                           wxST_NO_AUTORESIZE, LabelName(key));
    button.label->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD,
                                 false, "Arial"));
    // Makes the sizer reserve the computed cell instead of the extent of the text, which differs
    // between languages and would upset the sums above.
    button.label->SetMinSize(wxSize(labelWidth, labelHeight));
    labelColumn->Add(button.label, 1, flags, 0);
    labelColumn->Add(piece(kFirstBodyPiece + 5, labelWidth, inner - aboveLabel - labelHeight), 1,
                     flags, 0);
    labelColumn->Add(piece(8, labelWidth, 1), 1, flags, 0);
    grid->Add(labelColumn, 1, flags, 0);

    grid->Add(piece(9, 1, height), 1, flags, 0);
    return grid;
}

// The frame takes over the menu bar, the bar its menus, and the options menu the language submenu;
// the member pointers only refer to them and must not be deleted.
void TovrikFrm::BuildMenus()
{
    menuBar = new wxMenuBar();
    fileMenu = new wxMenu();
    fileMenu->Append(ID_MNU_SAVE_DETAILS, _("Save Details"));
    fileMenu->AppendSeparator();
    fileMenu->Append(ID_MNU_EXIT, _("Exit"));

    actionsMenu = new wxMenu();
    actionsMenu->Append(ID_MNU_CERTIFICATE_MANAGER, _("Certificate Manager"));
    actionsMenu->Append(ID_MNU_DATA_OBJECT_MANAGER, _("Data Object Manager"));
    actionsMenu->Append(ID_MNU_SECRET_KEY_MANAGER, _("Secret Key Manager"));

    languageMenu = new wxMenu();
    // These are check items, not radio items: the toolkit does not clear the other marks when one
    // is set, so the code that sets one has to do it.
    languageMenu->AppendCheckItem(ID_MNU_ENGLISH, _("English"));
    languageMenu->AppendCheckItem(ID_MNU_PORTUGUESE, _("Portuguese (BR)"));
    languageMenu->AppendCheckItem(ID_MNU_BULGARIAN, _("Bulgarian"));
    languageMenu->AppendCheckItem(ID_MNU_SPANISH, _("Spanish"));

    optionsMenu = new wxMenu();
    optionsMenu->Append(ID_MNU_SETTINGS, _("Settings"));
    optionsMenu->AppendSeparator();
    // As a submenu of the options menu, the language entries are still found by a search from the
    // menu bar, which the Safe... helpers rely on.
    optionsMenu->Append(new wxMenuItem(optionsMenu, ID_MNU_LANGUAGE, _("Language"), wxEmptyString,
                                       wxITEM_NORMAL, languageMenu));

    helpMenu = new wxMenu();
    helpMenu->Append(ID_MNU_ABOUT, _("About..."));
    helpMenu->AppendSeparator();
    helpMenu->Append(ID_MNU_HELP_TOPICS, _("Help Topics"));

    menuBar->Append(fileMenu, _("File"));
    menuBar->Append(actionsMenu, _("Actions"));
    menuBar->Append(optionsMenu, _("Options"));
    menuBar->Append(helpMenu, _("Help"));
    SetMenuBar(menuBar);
}

void TovrikFrm::ConnectEvents()
{
    slotTree->Bind(wxEVT_TREE_SEL_CHANGED, &TovrikFrm::OnTreeSelChanged, this);
    infoList->Bind(wxEVT_LIST_DELETE_ALL_ITEMS, &TovrikFrm::OnListDeleteAllItems, this);
    infoList->Bind(wxEVT_LIST_COL_BEGIN_DRAG, &OnListColBeginDrag);

    for (const ActionButtonInfo& info : kActionButtons) {
        const ActionKey key = info.key;
        for (size_t p = 0; p < kPieceCount; ++p)
            Bind(wxEVT_BUTTON, [this, key](wxCommandEvent&) { OnActionButton(key); },
                 ActionPieceId(key, p));
        // Mouse events do not travel up to parent windows, so this one has to be bound to the
        // label itself.
        buttons[static_cast<size_t>(key)].label->Bind(
            wxEVT_LEFT_DOWN, [this, key](wxMouseEvent& event) { OnActionLabelDown(key, event); });
    }

    ConnectMenuCommands();
    Bind(wxEVT_SIZE, &TovrikFrm::OnSize, this);
}

void TovrikFrm::RemoveUnavailableLanguages()
{
    // Without an app there is nobody to ask, and the language counts as unavailable.
    if (app == nullptr || !app->IsLanguageFileAvailable("Portuguese"))
        languageMenu->Destroy(ID_MNU_PORTUGUESE);
    // These two go in any case, leaving English and possibly Portuguese. The function is meant to
    // run once, as a second run would ask for items that are gone.
    languageMenu->Destroy(ID_MNU_BULGARIAN);
    languageMenu->Destroy(ID_MNU_SPANISH);
}

void TovrikFrm::SetActionHandler(ActionKey key, ActionHandler handler)
{
    // Replaces an earlier handler; an empty one makes the button do nothing.
    actionHandlers[static_cast<size_t>(key)] = std::move(handler);
}

void TovrikFrm::SafeEnableMenuItem(long id, bool enable)
{
    // Menu entries can be removed during construction, and wxMenuBar::Enable asserts on an
    // identifier it cannot find.
    if (menuBar != nullptr && menuBar->FindItem(id) != nullptr)
        menuBar->Enable(id, enable);
}

void TovrikFrm::SafeCheckMenuItem(long id, bool check)
{
    wxMenuItem* item = menuBar != nullptr ? menuBar->FindItem(id) : nullptr;
    // Checking an item that is not checkable is an assertion failure in the toolkit, so such an
    // item is passed over.
    if (item != nullptr && item->IsCheckable())
        item->Check(check);
}

bool TovrikFrm::SafeIsMenuItemChecked(long id) const
{
    const wxMenuItem* item = menuBar != nullptr ? menuBar->FindItem(id) : nullptr;
    // Also false for an entry that was removed or cannot be checked, so false does not prove that
    // the item exists.
    return item != nullptr && item->IsCheckable() && item->IsChecked();
}

void TovrikFrm::OnActionButton(ActionKey key)
{
    // A reference to the stored handler, not a copy, so a handler must not replace itself through
    // SetActionHandler while it runs.
    const ActionHandler& handler = actionHandlers[static_cast<size_t>(key)];
    if (handler)
        handler();
}

void TovrikFrm::OnActionLabelDown(ActionKey key, wxMouseEvent&)
{
    // A disabled label can still get clicks on GTK; it must start nothing,
    // exactly like its disabled pieces.
    if (!buttons[static_cast<size_t>(key)].label->IsEnabled())
        return;
    OnActionButton(key);
}

void TovrikFrm::OnSize(wxSizeEvent& event)
{
    // infoList already exists at this point, since ConnectEvents binds this handler after the
    // controls are created.
    AutoSizeInfoColumns();
    // Lets the frame's own size handling run as well; without it the sizer would not lay the
    // contents out again.
    event.Skip();
}
