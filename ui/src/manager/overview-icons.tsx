// Line drawings on a 24 × 24 grid, stroked in the current colour.
import type { ReactNode } from 'react';

function Icon({ children, size = 15 }: { children: ReactNode; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.9} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const PencilIcon = () => (
  <Icon>
    <path d="M4 20h16" />
    <path d="M14.5 4.5l3 3L8 17H5v-3z" />
  </Icon>
);

export const BoltIcon = () => (
  <Icon>
    <path d="M13 2L4 14h7l-1 8 9-12h-7z" />
  </Icon>
);

export const ClockIcon = () => (
  <Icon>
    <circle cx={12} cy={12} r={9} />
    <path d="M12 7v5l3 2" />
  </Icon>
);

export const TargetIcon = () => (
  <Icon>
    <circle cx={12} cy={12} r={9} />
    <circle cx={12} cy={12} r={5} />
    <circle cx={12} cy={12} r={1} fill="currentColor" />
  </Icon>
);

export const MonitorIcon = () => (
  <Icon>
    <rect x={3} y={4} width={18} height={12} rx={2} />
    <path d="M8 20h8M12 16v4" />
  </Icon>
);

export const PadlockIcon = () => (
  <Icon size={13}>
    <rect x={5} y={11} width={14} height={9} rx={2} />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </Icon>
);

export const MicIcon = () => (
  <Icon size={13}>
    <rect x={9} y={3} width={6} height={11} rx={3} />
    <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21" />
  </Icon>
);
