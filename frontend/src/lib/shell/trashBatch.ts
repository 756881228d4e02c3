// Several items to the vault trash, one after another, and back again.

// Moves each path to the trash in order and stops at the first failure.
// Answers the trash ids of the items that went, in order, and the failure
// (null when all went): what went before a failure is in the trash and
// needs its undo as much as a full batch does.
export async function trashInOrder(
  paths: readonly string[],
  deleteToTrash: (path: string) => Promise<{ id: string }>,
): Promise<{ ids: string[]; trashed: string[]; failure: unknown }> {
  const ids: string[] = [];
  const trashed: string[] = [];
  for (const path of paths) {
    try {
      ids.push((await deleteToTrash(path)).id);
      trashed.push(path);
    } catch (e) {
      return { ids, trashed, failure: e };
    }
  }
  return { ids, trashed, failure: null };
}

// Restores every entry in order; one that cannot come back does not keep the
// others in the trash. Answers the failures, in order.
export async function restoreInOrder(ids: readonly string[], restoreFromTrash: (id: string) => Promise<unknown>): Promise<unknown[]> {
  const failures: unknown[] = [];
  for (const id of ids) {
    try {
      await restoreFromTrash(id);
    } catch (e) {
      failures.push(e);
    }
  }
  return failures;
}
