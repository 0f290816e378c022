import { SkeletonLoader } from '../components/skeleton-loader';

/**
 * The application window's root. Until its navigation and views exist it shows the loading
 * placeholder on the theme's ground.
 */
export function ManagerApp() {
  return (
    <div className="manager">
      <SkeletonLoader />
    </div>
  );
}
