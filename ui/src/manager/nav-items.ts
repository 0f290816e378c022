export type ViewKey = 'dashboard' | 'meetings' | 'history' | 'models' | 'preferences' | 'review' | 'diagnostics';

export interface NavItem {
  key: ViewKey;
  label: string;
}

/** Every view of the application window, in sidebar order. */
export const NAV_ITEMS: readonly NavItem[] = [
  { key: 'dashboard', label: 'Overview' },
  { key: 'meetings', label: 'Meetings' },
  { key: 'history', label: 'History' },
  { key: 'models', label: 'Models' },
  { key: 'preferences', label: 'Preferences' },
  { key: 'review', label: 'Review' },
  { key: 'diagnostics', label: 'Diagnostics' },
];

/** The sidebar entries whose view exists, in table order. */
export function shownNavItems(available: ReadonlySet<ViewKey>): NavItem[] {
  return NAV_ITEMS.filter((item) => available.has(item.key));
}

export interface UpdateState {
  version: string | null;
  installing: boolean;
  error: string | null;
}

/** The update banner's text and button, or null when no update is pending. */
export function updateBanner(u: UpdateState): { text: string; button: string | null } | null {
  if (!u.version) return null;
  if (u.error !== null) return { text: `Update failed: ${u.error}`, button: 'Try again' };
  if (u.installing) return { text: `Updating to Quillomat ${u.version}… it will restart by itself.`, button: null };
  return { text: `Quillomat ${u.version} is available.`, button: 'Update & restart' };
}
