// The list commands of the buttons and the list's pop-up menu.
#include "app/MainWindow.h"
#include "filelist/FileList.h"

void TForm1::DeleteSelectedItem1Click()
{
    if (AddFileInProgress) return;
    const int row = ListView1->selectedRow();
    if (row >= 0) ListView1->removeRow(row);
}

void TForm1::ClearAllItems1Click()
{
    // Clearing is refused during a conversion too, whereas deleting the selected row is refused
    // only while files are being added.
    if (AddFileInProgress || ConversionRunning) return;
    ListView1->clearRows();
}

void TForm1::CheckAllItems1Click()
{
    // Runs whatever else is going on: neither adding files nor a conversion holds it back.
    for (int row = 0; row < ListView1->rowCount(); ++row) ListView1->setChecked(row, true);
}

void TForm1::UncheckAllItems1Click()
{
    for (int row = 0; row < ListView1->rowCount(); ++row) ListView1->setChecked(row, false);
}
