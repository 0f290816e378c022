import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { windowLabel } from '../bridge/bridge';
import { ManagerApp } from '../manager/manager-app';
import { OverlayPill } from '../overlay/overlay-pill';

export const MANAGER_LABEL = 'manager';

/**
 * Mounts the root view that belongs to this window: the application in "manager", the overlay
 * bar everywhere else. Only the application uses the light theme; the overlay keeps the dark
 * default. Each view makes its own first calls when it mounts.
 */
export function startPage(doc: Document = document): Root {
  const isManager = windowLabel() === MANAGER_LABEL;
  if (isManager) doc.documentElement.setAttribute('data-theme', 'light');
  const mount = doc.getElementById('root');
  if (!mount) throw new Error('the page has no #root element');
  const root = createRoot(mount);
  root.render(<StrictMode>{isManager ? <ManagerApp /> : <OverlayPill />}</StrictMode>);
  return root;
}
