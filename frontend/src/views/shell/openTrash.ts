// Opens the vault trash's list, from wherever the page offers it.

import { showDialog } from '../../lib/ui/dialogHost';
import TrashDialog from './TrashDialog.svelte';

export const openVaultTrash = () => showDialog(TrashDialog, {});
