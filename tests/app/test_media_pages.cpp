// The photo and video pages: adding files, list files, the add tile, editing, the
// delete mark and the open dialog.
