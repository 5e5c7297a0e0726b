import { PageHeader } from '../../shared/PageHeader';

export default function HooksPage() {
  return <PageHeader title="Hook" />;
}
