// The library as the page holds it: a shallow ref to an array of plain records. Behind deep
// reactivity, 10,000 records cost a proxy each and a tracked read for every field on every pass over
// them (each search keystroke, each count); held shallowly, they are read as plain objects, and the
// views derived from the library (the list and its index, the category counts, the edit panel, the
// statistics) are brought up to date when the library is said to have changed:
//   - assigning a new array says so by itself (load, seeding, import, restore, downloads);
//   - a change in place (a field of a record, an insertion, a removal) is announced with
//     `libraryChanged`. Every save of the store announces it, and every change of the library is
//     saved (at once, or after the edit panel's typing rests), so only changes that are not saved
//     at once announce it themselves (the swaps of a drag).
import { shallowRef, triggerRef, type Ref, type ShallowRef } from 'vue'
import type { TemplateRecord } from './records'

export function createLibrary(): ShallowRef<TemplateRecord[]> {
  return shallowRef<TemplateRecord[]>([])
}

/** Brings every view derived from the library up to date after records were changed in place. */
export function libraryChanged(library: Ref<unknown>): void {
  triggerRef(library)
}
