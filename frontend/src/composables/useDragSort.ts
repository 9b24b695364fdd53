// The user's own order of the library ("custom" sort) and the switch between the two sort modes.
//
// The shell passes one object: the library ref, its sort mode ref (stored under pn-sort-mode), its
// drag index ref, the list's filtered records and the store's immediate save. Dragging works on the
// filtered list: hovering the dragged row over another swaps their orders at once (the list sorts
// again under the pointer); the drag's end renumbers the whole library 0, 1, 2, ... and saves.
import type { Ref } from 'vue'
import { STORAGE_KEYS } from '../core/constants'
import { libraryChanged } from '../core/library'
import { safeSetItem } from '../core/storage'
import { orderKey, type SortMode } from './useTemplateList'

export interface OrderedRecord {
  order?: number
}

export interface DragSortContext<T extends OrderedRecord> {
  templates: Ref<T[]>
  sortMode: Ref<SortMode>
  dragIndex: Ref<number | null>
  filteredTemplates: Ref<readonly T[]>
  saveToStorageImmediate: (changed?: readonly T[]) => void
}

function hasOrder(record: OrderedRecord): boolean {
  return typeof record.order === 'number' && Number.isFinite(record.order)
}

/**
 * Gives every record without an order the next free number after the largest order (0 when none is
 * at least 0), in library order. Existing orders stay as they are. True when any record got one.
 */
export function fillOrders(list: readonly OrderedRecord[]): boolean {
  let next = 0
  for (const r of list) if (hasOrder(r) && r.order! >= next) next = r.order! + 1
  let added = false
  for (const r of list) {
    if (hasOrder(r)) continue
    r.order = next++
    added = true
  }
  return added
}

/** Whether the orders are 0 to n - 1, each once (as every drag's swaps leave the orders it renumbered). */
function ordersAreRanks(list: readonly OrderedRecord[]): boolean {
  const taken = new Uint8Array(list.length)
  for (const r of list) {
    const order = r.order
    if (!Number.isInteger(order) || order! < 0 || order! >= list.length || taken[order!]) return false
    taken[order!] = 1
  }
  return true
}

/**
 * Numbers the records 0, 1, 2, ... in their current custom order (unordered last, ties in list order).
 * False when they were numbered so already (nothing changed).
 */
export function renumberOrders(list: readonly OrderedRecord[]): boolean {
  // Sorting would give every record the order it has.
  if (ordersAreRanks(list)) return false
  const sorted = list.map((r, i) => ({ r, i })).sort((a, b) => orderKey(a.r) - orderKey(b.r) || a.i - b.i)
  sorted.forEach(({ r }, n) => {
    r.order = n
  })
  return true
}

export function useDragSort<T extends OrderedRecord>(ctx: DragSortContext<T>) {
  const { templates, sortMode, dragIndex, filteredTemplates, saveToStorageImmediate } = ctx
  /** The records whose orders the drag under way swapped. */
  const swapped = new Set<T>()

  /** Fills missing orders; saves nothing. True when a record got an order. */
  function ensureAllOrders(): boolean {
    return fillOrders(templates.value)
  }

  function onDragStart(position: number): void {
    if (sortMode.value !== 'custom') return
    dragIndex.value = position
    swapped.clear()
  }

  function onDragOver(event: Event, position: number): void {
    if (sortMode.value !== 'custom' || dragIndex.value === null) return
    event.preventDefault() // marks the row as a drop target
    const from = dragIndex.value
    if (position === from) return
    const list = filteredTemplates.value
    const dragged = list[from]
    const hovered = list[position]
    if (!dragged || !hovered) return
    const draggedOrder = hasOrder(dragged) ? dragged.order! : from
    const hoveredOrder = hasOrder(hovered) ? hovered.order! : position
    dragged.order = hoveredOrder
    hovered.order = draggedOrder
    swapped.add(dragged).add(hovered)
    libraryChanged(templates) // saved when the drag ends
    dragIndex.value = position
  }

  /** Also runs when the drag is cancelled: the swaps made so far stay. */
  function onDragEnd(): void {
    if (sortMode.value !== 'custom') return
    dragIndex.value = null
    // The swaps' records are the ones changed, unless the renumbering changed others too.
    const changed = renumberOrders(templates.value) ? undefined : [...swapped]
    swapped.clear()
    saveToStorageImmediate(changed)
  }

  function toggleSortMode(): void {
    sortMode.value = sortMode.value === 'count' ? 'custom' : 'count'
    safeSetItem(STORAGE_KEYS.sortMode, sortMode.value)
    if (sortMode.value === 'custom') {
      ensureAllOrders()
      saveToStorageImmediate()
    }
  }

  return { ensureAllOrders, onDragStart, onDragOver, onDragEnd, toggleSortMode }
}
