// The numbers of the statistics dialog, worked out from the whole library.
import type { TemplateRecord } from './records'

/** Templates listed as the most used. */
export const TOP_TEMPLATES = 5

export interface CategoryStat {
  /** The category exactly as stored; "" for uncategorized templates. */
  name: string
  templates: number
  uses: number
}

export interface LibraryStats {
  total: number
  totalUsage: number
  /** In the order each category first occurs in the library. */
  categories: CategoryStat[]
  /** By use count, most first; equal counts keep library order. */
  top: TemplateRecord[]
}

export function libraryStats(templates: readonly TemplateRecord[]): LibraryStats {
  const byName = new Map<string, CategoryStat>()
  let totalUsage = 0
  for (const r of templates) {
    totalUsage += r.count
    let stat = byName.get(r.category)
    if (!stat) {
      stat = { name: r.category, templates: 0, uses: 0 }
      byName.set(r.category, stat)
    }
    stat.templates += 1
    stat.uses += r.count
  }
  // Array.prototype.sort is stable.
  const top = [...templates].sort((a, b) => b.count - a.count).slice(0, TOP_TEMPLATES)
  return { total: templates.length, totalUsage, categories: [...byName.values()], top }
}
